#pragma once

#include "Platform/ModalAlert.h"

// The alert as a QMessageBox in the application's alert look (AlertLook), opened with open() and awaited through
// its finished signal, raised over another application the user was working in without taking its
// keyboard, where a click on the alert gives it the focus, or over a window of this application
// with the keyboard.
class MessageBoxAlert final : public ModalAlert
{
public:
    QCoro::Task<int> run(Content content) override;
};
