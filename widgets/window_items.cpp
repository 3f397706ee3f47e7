/*
 * Builds a window's context menu out of QActions, which also carry the keyboard shortcuts, and
 * opens the dialogs behind them. InstallWindowItems turns the menu on, and InstallReplayItem adds
 * one more action to the same list. That action asks its callbacks for the current state on a
 * timer, after being triggered and through RefreshReplayItem, and sets its text and enabled state
 * from the answers.
 */
#include "widgets/window_items.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeySequence>
#include <QTimer>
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
  // Qt fills this menu from the window's action list, in the order of the addAction calls, so an
  // item added later comes below these.
  window->setContextMenuPolicy(Qt::ActionsContextMenu);
}

namespace {

// How often the item looks whether a replay still runs.
constexpr int kReplayLookMs = 250;

class ReplayAction : public QAction {
 public:
  ReplayAction(QWidget* window, ReplayItem item) : QAction(QString::fromUtf8(kReplayItemText), window), item_(item) {
    setObjectName(kReplayActionName);
    setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    setShortcutContext(Qt::WindowShortcut);
    connect(this, &QAction::triggered, this, [this] {
      // Asked again at the click, since the text shown can be up to kReplayLookMs old. Running is
      // tested first, so a replay can be stopped whatever available() says.
      if (item_.running()) {
        item_.stop();
      } else if (item_.available()) {
        const QString file = item_.choose();
        if (!file.isEmpty()) item_.play(file);
      }
      Refresh();
    });
    auto* look = new QTimer(this);
    connect(look, &QTimer::timeout, this, &ReplayAction::Refresh);
    look->start(kReplayLookMs);
    Refresh();
  }

  void Refresh() {
    const bool running = item_.running();
    const QString text = QString::fromUtf8(running ? kStopReplayItemText : kReplayItemText);
    if (this->text() != text) setText(text);
    // Disabling the action turns off its shortcut too, so a running replay has to keep it enabled.
    setEnabled(running || item_.available());
  }

 private:
  ReplayItem item_;
};

}  // namespace

void InstallReplayItem(QWidget* window, ReplayItem item) {
  // addAction takes no ownership; the action is freed as a child of the window.
  window->addAction(new ReplayAction(window, std::move(item)));
}

void RefreshReplayItem(QWidget* window) {
  // ReplayAction has no Q_OBJECT, so qobject_cast cannot serve here. In a window without the item
  // the cast gives null and nothing happens.
  if (auto* action = dynamic_cast<ReplayAction*>(window->findChild<QAction*>(kReplayActionName))) action->Refresh();
}

QString ChooseReplayFile(QWidget* window) {
  return QFileDialog::getOpenFileName(window, QStringLiteral("Воспроизвести"), QString(),
                                      QStringLiteral("Записи кадров (*.txt *.jsonl);;Все файлы (*)"));
}

void ShowAboutBox(QWidget* window, const AboutBox& box) {
  CAboutDlg about(box, window);
  about.exec();
}

void ShowBaudDialog(QWidget* window, SerialPort& port, CDskir::Layout layout) {
  if (!port.PortConnected()) return;
  CDskir dialog(port, layout, window);
  dialog.exec();
}

}  // namespace scooter
