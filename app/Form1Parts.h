#pragma once

#include "app/FileDialog.h"
#include "app/HandlerGuard.h"
#include "app/MessageBox.h"

#include <functional>
#include <memory>

class QWidget;

namespace orvada {
class Landglass;
class Sheetwell;
} // namespace orvada

// What Form1 is built from. The two view components are made by the caller (only start-up
// code names the engine; tests hand in scripted fakes), each as a child of the given parent.
// The dialogs and the run-time error report default to the platform's when left empty.
struct Form1Parts
{
    std::function<orvada::Sheetwell *(QWidget *parent)> newSheetwell;
    std::function<orvada::Landglass *(QWidget *parent)> newLandglass;
    std::function<std::unique_ptr<FileDialog>(QWidget *parent)> newFileDialog;
    std::function<std::unique_ptr<MessageBox>(QWidget *parent)> newMessageBox;
    HandlerGuard::Report reportError;
    HandlerGuard::End endProgram;
};
