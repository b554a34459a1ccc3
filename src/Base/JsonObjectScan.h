#pragma once

#include "Base/Json.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Json {

// One member of an object that forEachObject() found, under one of the keys asked for.
struct FoundMember
{
    std::size_t key; // its index in the keys asked for
    const char *begin; // its value's text
    const char *end;
};

// An object that forEachObject() found: one JSON document from its brace to its closing brace.
struct FoundObject
{
    const char *open; // the brace
    const char *afterClose; // one past the closing brace
    // Its own members under the keys asked for (not those of objects inside it), in the order they
    // are written; a key written twice is here twice, the later one being the one parse() keeps.
    const std::vector<FoundMember> &members;
};

// Every '{' of the text taken as the start of an object of its own, whatever comes before it (in
// a damaged file a brace that one reading puts inside a string may begin an object for another):
// `found` gets each one that parse() would read as one JSON document on its own, nested no deeper
// than `limit`, in the order they close. Returns the work done: the characters read, once for each
// group of readings that reads them, and those read again for a key's text or a long number's
// range; never more than four times the text's length.
//
// One pass without recursion and without reading anything twice, however the text is damaged: the
// readings that are in one lexical state at one place (outside strings, inside one, just after a
// backslash in one) lie inside one another and share the grammar of the innermost, so they go on
// as one, and a syntax error ends all of them at once. Two such groups never meet again, as that
// takes a backslash outside a string, which no JSON text holds.
std::size_t forEachObject(const char *begin, const char *end, const std::vector<std::string> &keys,
                          const std::function<void(const FoundObject &)> &found,
                          int limit = maxNestingDepth);

} // namespace Json
