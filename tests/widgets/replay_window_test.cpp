// "Воспроизвести…" in both windows on a file that takes long to read: a
// FIFO nobody writes and a frame log of a gigabyte. The window goes on
// answering while the file is read, shows how far the reading has come, and
// its close button (or a stop signal) ends it within a second, the reading
// stopped and joined.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "controller_sim/zentor2_controls.h"
#include "controller_sim/zentor2_dialog.h"
#include "display_sim/ostrel_controls.h"
#include "display_sim/ostrel_dialog.h"
#include "widgets/control_id.h"
#include "widgets/window_items.h"
#include "widgets/window_main.h"
#include "util/pty_pair.h"
#include "util/scratch_dir.h"

using scooter::testing::PtyPair;
namespace fs = std::filesystem;

namespace {

constexpr int kWait = 10000;        // ms, the most any row may take to come to its close
constexpr qint64 kCloseWithin = 1000;  // ms, from the close to the window gone
constexpr std::uint64_t kLogBytes = std::uint64_t{1} << 30;

enum class Program { Zentor2, Ostrel };
enum class File { Fifo, BigLog };
enum class End { CloseButton, Sigterm };

// One window of either program on a pty, connected.
struct Window {
  Window(Program program, PtyPair& pty) {
    if (program == Program::Zentor2) {
      auto* z = new scooter::CZentor2Dlg(QString::fromStdString(pty.SlavePath()));
      choose = [z](std::function<QString()> f) { z->SetReplayFileChooser(std::move(f)); };
      logic = &z->Logic();
      dialog.reset(z);
      statusId = scooter::ControlNumber(scooter::ZentorControl::ReadStatus);
    } else {
      auto* o = new scooter::COstrelDlg();
      o->Logic().SetPortOverride(pty.SlavePath());
      choose = [o](std::function<QString()> f) { o->SetReplayFileChooser(std::move(f)); };
      logic = &o->Logic();
      dialog.reset(o);
      statusId = scooter::ControlNumber(scooter::OstrelControl::ReadStatus);
    }
    dialog->show();
    scooter::FindControl<QAbstractButton>(dialog.get(), scooter::ControlNumber(scooter::SharedControl::Connect))
        ->click();
  }
  QString Status() { return scooter::FindControl<QLabel>(dialog.get(), statusId)->text(); }

  std::unique_ptr<QDialog> dialog;
  scooter::SimulatorCore* logic = nullptr;
  std::function<void(std::function<QString()>)> choose;
  int statusId = 0;
};

// A frame log as Dozor's --log writes it, requests and responses in turn,
// written a mebibyte at a time up to `bytes`.
bool WriteBigLog(const fs::path& path, std::uint64_t bytes) {
  const std::string request =
      R"({"event":"frame","t":%.3f,"tap":1,"dir":"request","protocol":"halten","hex":"01 03 01 00 00 05 08 5A 00 80 01 00 00 00 D5","checksum_ok":true,"fields":{"gear_code":5,"zero_start":0,"cruise":0,"soft_start":1,"ebs_level":1,"power_limit":90}})"
      "\n";
  const std::string response =
      R"({"event":"frame","t":%.3f,"tap":2,"dir":"response","protocol":"halten","hex":"36 01 00 00 00 00 00 00 00 00 00 75 31 10 63","checksum_ok":true,"fields":{"speed":0,"current":0}})"
      "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string block;
  double t = 0;
  char line[512];
  for (std::uint64_t written = 0; written < bytes; written += block.size()) {
    block.clear();
    while (block.size() < (std::size_t{1} << 20)) {
      for (const std::string* format : {&request, &response}) {
        std::snprintf(line, sizeof line, format->c_str(), t += 0.05);
        block += line;
      }
    }
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      ::close(fd);
      return false;
    }
  }
  return ::close(fd) == 0;
}

}  // namespace

Q_DECLARE_METATYPE(Program)
Q_DECLARE_METATYPE(File)
Q_DECLARE_METATYPE(End)

class ReplayWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<scooter::testing::ScratchDir> dir_;
  fs::path fifo_, bigLog_;

 private slots:
  void initTestCase() {
    dir_ = std::make_unique<scooter::testing::ScratchDir>();
    fifo_ = dir_->Path() / "fifo";
    QCOMPARE(::mkfifo(fifo_.c_str(), 0600), 0);
    bigLog_ = dir_->Path() / "line.jsonl";
    QVERIFY(WriteBigLog(bigLog_, kLogBytes));
  }
  void cleanupTestCase() { dir_.reset(); }  // the gigabyte goes with it

  void windowAnswersWhileTheFileIsRead_data() {
    QTest::addColumn<Program>("program");
    QTest::addColumn<File>("file");
    QTest::addColumn<End>("end");
    for (const auto& [name, program] : {std::pair{"zentor2", Program::Zentor2}, std::pair{"ostrel", Program::Ostrel}}) {
      QTest::addRow("%s fifo, close button", name) << program << File::Fifo << End::CloseButton;
      QTest::addRow("%s fifo, SIGTERM", name) << program << File::Fifo << End::Sigterm;
      QTest::addRow("%s 1 GB log, close button", name) << program << File::BigLog << End::CloseButton;
    }
  }

  void windowAnswersWhileTheFileIsRead() {
    QFETCH(Program, program);
    QFETCH(File, file);
    QFETCH(End, end);
    PtyPair pty;
    QVERIFY(pty.Ok());
    auto w = std::make_unique<Window>(program, pty);
    QVERIFY(w->logic->Port().PortConnected());
    const QString path = QString::fromStdString((file == File::Fifo ? fifo_ : bigLog_).string());
    w->choose([path] { return path; });
    auto* replay = w->dialog->findChild<QAction*>(scooter::kReplayActionName);
    QVERIFY(replay != nullptr);

    qint64 triggerTook = -1;
    int ticksWhileReading = 0;
    bool closed = false, readingAtClose = false;
    QString statusAtClose;
    QElapsedTimer sinceClose;
    QTimer::singleShot(0, w->dialog.get(), [&] {
      QElapsedTimer took;
      took.start();
      replay->trigger();
      triggerTook = took.elapsed();
    });
    // The window's loop goes on while the file is read: this timer ticks,
    // and the read status tells how far the reading has come.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, w->dialog.get(), [&] {
      if (closed || triggerTook < 0) return;
      const QString status = w->Status();
      if (!status.startsWith(QStringLiteral("Чтение файла…"))) return;
      ++ticksWhileReading;
      // "Чтение файла… 16%": some of it read, the window still here.
      const QStringList words = status.split(QLatin1Char(' '));
      const bool progress = file == File::Fifo || (words.size() == 3 && words[2].endsWith(QLatin1Char('%')) &&
                                                   words[2].chopped(1).toInt() > 0);
      if (ticksWhileReading < 5 || !progress) return;
      closed = true;
      statusAtClose = status;
      readingAtClose = w->logic->ReplayRunning();
      sinceClose.start();
      if (end == End::CloseButton) {
        w->dialog->close();
      } else {
        ::raise(SIGTERM);
      }
    });
    look.start(20);
    QTimer::singleShot(kWait, w->dialog.get(), [&] {
      if (!closed) w->dialog->close();
    });
    QCOMPARE(scooter::RunMainDialog(*w->dialog, {}), 0);
    w.reset();  // the window's end: the reading is stopped and joined
    const qint64 closing = sinceClose.isValid() ? sinceClose.elapsed() : -1;

    QVERIFY2(closed, "the reading never showed in the read status");
    QVERIFY2(triggerTook >= 0 && triggerTook < 500, qPrintable(QString::number(triggerTook)));
    QVERIFY(readingAtClose);
    QVERIFY2(file == File::Fifo || !statusAtClose.endsWith(QStringLiteral(" 100%")), qPrintable(statusAtClose));
    QVERIFY2(closing >= 0 && closing < kCloseWithin, qPrintable(QString::number(closing)));
  }
};

QTEST_MAIN(ReplayWindowTest)
#include "replay_window_test.moc"
