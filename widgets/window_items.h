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

// "Воспроизвести…" (Ctrl+R) in the same context menu: while `running()`
// it stops the replay (`stop`); otherwise `choose` asks for a file (an
// empty name: the user cancelled) and `play` plays it. A replay needs an
// open port: like the read buttons, the item is offered only while
// `available()` (the port is connected). RefreshReplayItem names the item
// after what it does next and offers it or not; the item also looks a few
// times a second by itself, since a replay that ends by itself tells the
// window nothing.
inline constexpr const char* kReplayActionName = "replayAction";
inline constexpr const char* kReplayItemText = "Воспроизвести…";
inline constexpr const char* kStopReplayItemText = "Остановить воспроизведение";
struct ReplayItem {
  std::function<bool()> running;
  std::function<bool()> available;
  std::function<QString()> choose;
  std::function<void(const QString&)> play;
  std::function<void()> stop;
};
void InstallReplayItem(QWidget* window, ReplayItem item);
void RefreshReplayItem(QWidget* window);
// The file dialog of the item: capture files and frame logs.
QString ChooseReplayFile(QWidget* window);

// `aboutText` defaults to "&О проекте <application name>...".
void InstallWindowItems(QWidget* window, std::function<void()> about, std::function<void()> baud,
                        const QString& aboutText = {});

// What the two items open, modal over `window`. The baud-rate dialog acts on
// the open port, so without one it does not open.
void ShowAboutBox(QWidget* window, const AboutBox& box);
void ShowBaudDialog(QWidget* window, SerialPort& port, CDskir::Layout layout);

}  // namespace scooter
