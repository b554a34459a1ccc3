#pragma once

#include "Platform/FrontmostApplicationSource.h"

// Answers with `application` (from the second question on with `later`, when set, as after a
// focus move); counts the questions.
class FakeFrontmostApplicationSource final : public FrontmostApplicationSource
{
public:
    std::optional<FrontmostApplication> frontmostApplication() override
    {
        ++calls;
        return calls > 1 && later ? *later : application;
    }

    std::optional<FrontmostApplication> application;
    std::optional<std::optional<FrontmostApplication>> later;
    int calls = 0;
};
