// The two items that the Windows programs add to their system menu, About
// and "Скорость ...". Not every Linux window manager shows a system menu, so
// the window offers them itself: in a context menu (right click on the
// window's background, its labels or buttons) and as keyboard shortcuts
// (F1 for About, Ctrl+B for the baud rate).
#pragma once

#include <QString>
#include <functional>

#include "widgets/about_dialog.h"
#include "widgets/baud_dialog.h"

class QWidget;

namespace scooter {

class SerialPort;

// Object names of the two actions, for whoever needs to find them.
inline constexpr const char* kAboutActionName = "aboutAction";
inline constexpr const char* kBaudActionName = "baudAction";
inline constexpr const char* kBaudItemText = "Скорость ...";

// `aboutText` defaults to "&О проекте <application name>...".
void InstallWindowItems(QWidget* window, std::function<void()> about, std::function<void()> baud,
                        const QString& aboutText = {});

// What the two items open, modal over `window`. The baud-rate dialog acts on
// the open port, so without one it does not open.
void ShowAboutBox(QWidget* window, const AboutBox& box);
void ShowBaudDialog(QWidget* window, SerialPort& port, CDskir::Layout layout);

}  // namespace scooter
