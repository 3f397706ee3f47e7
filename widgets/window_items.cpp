/*
 * Hangs the About, baud rate and replay actions on a window and opens the dialogs behind them. The
 * window's own action list serves as its context menu, so the items appear in the order they were
 * added. InstallWindowItems switches that menu on; InstallReplayItem just adds to the list and
 * relies on it for the menu.
 */
#include "widgets/window_items.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeySequence>
#include <QWidget>

#include "link/serial_port.h"

namespace scooter {

void InstallWindowItems(QWidget* window, std::function<void()> about, std::function<void()> baud,
                        const QString& aboutText) {
  const QString aboutLabel =
      aboutText.isEmpty() ? QStringLiteral("&О проекте %1...").arg(QCoreApplication::applicationName()) : aboutText;

  auto* aboutAction = new QAction(aboutLabel, window);
  aboutAction->setObjectName(kAboutActionName);
  aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
  aboutAction->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(aboutAction, &QAction::triggered, window, [about = std::move(about)] {
    // An empty callback is allowed: the item is still shown and does nothing.
    if (about) about();
  });

  auto* baudAction = new QAction(QString::fromUtf8(kBaudItemText), window);
  baudAction->setObjectName(kBaudActionName);
  baudAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  baudAction->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(baudAction, &QAction::triggered, window, [baud = std::move(baud)] {
    if (baud) baud();
  });

  auto* separator = new QAction(window);
  separator->setSeparator(true);

  window->addAction(aboutAction);
  window->addAction(separator);
  window->addAction(baudAction);
  // Makes Qt build the menu from the window's actions, so an action added later appears without
  // further work.
  window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void InstallReplayItem(QWidget* window, std::function<bool()> running, std::function<QString()> choose,
                       std::function<void(const QString&)> play, std::function<void()> stop) {
  auto* action = new QAction(QString::fromUtf8(kReplayItemText), window);
  action->setObjectName(kReplayActionName);
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  action->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(action, &QAction::triggered, window,
                   [running = std::move(running), choose = std::move(choose), play = std::move(play),
                    stop = std::move(stop)] {
                     // Asked at the moment of the click, so the choice between stopping and
                     // playing does not depend on the item's text being up to date.
                     if (running()) {
                       stop();
                       return;
                     }
                     const QString file = choose();
                     if (!file.isEmpty()) play(file);
                   });
  window->addAction(action);
}

void SetReplayItemRunning(QWidget* window, bool running) {
  // Found by object name among the window's children; a window without the replay item is left as
  // it is.
  if (auto* action = window->findChild<QAction*>(kReplayActionName)) {
    action->setText(QString::fromUtf8(running ? kStopReplayItemText : kReplayItemText));
  }
}

QString ChooseReplayFile(QWidget* window) {
  return QFileDialog::getOpenFileName(window, QStringLiteral("Воспроизвести"), QString(),
                                      QStringLiteral("Записи кадров (*.txt *.jsonl);;Все файлы (*)"));
}

void ShowAboutBox(QWidget* window, const AboutBox& box) {
  CAboutDlg about(box, window);
  // exec returns once the box is closed, so a dialog on the stack is enough here and in
  // ShowBaudDialog.
  about.exec();
}

void ShowBaudDialog(QWidget* window, SerialPort& port, CDskir::Layout layout) {
  if (!port.PortConnected()) return;
  CDskir dialog(port, layout, window);
  dialog.exec();
}

}  // namespace scooter
