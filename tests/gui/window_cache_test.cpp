// The cache size on the clear button, clearing the cache, and the about box.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "builder/paths.hpp"
#include "builder/window.hpp"
#include "support/gui.hpp"
#include "support/program.hpp"
#include "support/running.hpp"
#include "support/tool_cache.hpp"

using namespace testing_support;

namespace {

// Each test starts from a cache of two files: 3 MiB in downloads and 1 MiB in build. Together they
// make the 4 MiB the button should show.
class WindowCache : public testing::Test {
 protected:
  void SetUp() override {
    cache_ = builder::cache_dir().toStdString();
    // Clears whatever an earlier test or run left in the cache folder.
    fs::remove_all(cache_);
    write_bytes(cache_ / "downloads" / "tool.zip", std::vector<unsigned char>(3 << 20, 7));
    write_bytes(cache_ / "build" / "host" / "a.o", std::vector<unsigned char>(1 << 20, 1));
  }
  // Removes the cache again, so that later suites do not see these files.
  void TearDown() override { fs::remove_all(cache_); }

  // Makes sure the application exists before any window is built.
  QApplication& app_ = gui_app();
  fs::path cache_;
};

// The size is measured after construction. Until it arrives, the button has no size in its text
// and its bytes property is invalid.
TEST_F(WindowCache, TheSizeArrivesAfterConstruction) {
  builder::Window window;
  EXPECT_EQ(window.clear_button->text(), "Clear cache");
  EXPECT_FALSE(window.clear_button->property("bytes").isValid());
  QTRY_COMPARE(window.clear_button->text(), "Clear cache (4 MiB)");
  // Exactly 4 << 20 = 4194304 bytes, the sum of the two files' contents.
  EXPECT_EQ(window.clear_button->property("bytes").toLongLong(), 4 << 20);
}

// Five windows go before their measurements can arrive. A sixth window must still receive its own
// size.
TEST_F(WindowCache, AWindowGoneBeforeTheSizeArrivesIsNotTouched) {
  for (int i = 0; i < 5; ++i) delete new builder::Window;
  builder::Window window;
  QTRY_COMPARE(window.clear_button->text(), "Clear cache (4 MiB)");
}

// Checks the clear question, which must state `size`, and answers it.
std::function<void(QWidget*)> clear_question(const QString& size,
                                             QMessageBox::StandardButton answer) {
  // Copies size and answer into the handler, since it runs after this function has returned.
  return [size, answer](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Clear the cache?");
    EXPECT_EQ(box->text(),
              "Delete the downloaded build tools and build files (" + size +
                  ")?\n\nInstalled games stay. The next build downloads and compiles everything "
                  "again, so it takes longer.");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    // No is the default, so Return alone never clears the cache.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    click(modal, answer);
  };
}

// No keeps every file. Yes removes the cache folder itself and restores the cursor. The button
// then drops its size until a new measurement gives 0 MiB.
TEST_F(WindowCache, ClearingAsksFirstAndMeasuresAgain) {
  builder::Window window;
  window.show();
  QTRY_COMPARE(window.clear_button->text(), "Clear cache (4 MiB)");

  ModalAnswers no({clear_question("4 MiB", QMessageBox::No)});
  window.clear_button->click();
  EXPECT_EQ(no.waiting(), 0u);
  EXPECT_TRUE(fs::exists(cache_ / "downloads" / "tool.zip"));

  ModalAnswers yes({clear_question("4 MiB", QMessageBox::Yes)});
  window.clear_button->click();
  EXPECT_EQ(yes.waiting(), 0u);
  EXPECT_FALSE(fs::exists(cache_));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(window.clear_button->text(), "Clear cache");
  QTRY_COMPARE(window.clear_button->text(), "Clear cache (0 MiB)");
}

// With the bytes property reset to invalid, the question states format_size(0).
TEST_F(WindowCache, BeforeAnyMeasurementTheQuestionSaysNothingIsThere) {
  builder::Window window;
  QTRY_VERIFY(window.clear_button->property("bytes").isValid());
  window.clear_button->setProperty("bytes", QVariant());
  ModalAnswers no({clear_question(builder::format_size(0), QMessageBox::No)});
  window.clear_cache();
  EXPECT_EQ(no.waiting(), 0u);
}

// A Job set by hand counts as a running build. No question appears, so the Yes handler is left
// waiting and the files stay.
TEST_F(WindowCache, NothingIsClearedDuringABuild) {
  builder::Window window;
  window.job = new builder::Job(builder::Request{}, &window);
  ModalAnswers yes({clear_question("4 MiB", QMessageBox::Yes)});
  window.clear_cache();
  EXPECT_EQ(yes.waiting(), 1u);
  EXPECT_TRUE(fs::exists(cache_ / "downloads" / "tool.zip"));
}

// Answers the clear question with Yes, then closes whatever the window says after the clear
// and keeps its text in `said`.
ModalAnswers clear_and_note(QString& said) {
  // The second handler writes through a reference, so said must outlive the returned ModalAnswers.
  return ModalAnswers({[](QWidget* modal) { click(modal, QMessageBox::Yes); },
                       [&said](QWidget* modal) {
                         auto* box = qobject_cast<QMessageBox*>(modal);
                         ASSERT_NE(box, nullptr);
                         said = box->text();
                         click(modal, QMessageBox::Ok);
                       }});
}

// A lock file that is a link, as anyone who can write into a shared data folder can leave it:
// clearing removes the link and never writes into what it points to.
TEST_F(WindowCache, ALinkedLockFileIsRemovedAndWhatItPointsToIsLeftAlone) {
  TempDir other;
  write_text(other / "notes.txt", "my notes\n");
  // Covers both a link to an existing file and a dangling link.
  for (const char* target : {"notes.txt", "missing.txt"}) {
    SCOPED_TRACE(target);
    fs::create_directories(cache_);
    // Removes the previous case's link before making the next.
    fs::remove(cache_ / "build.lock");
    fs::create_symlink(other / target, cache_ / "build.lock");
    builder::Window window;
    window.show();
    QString said;
    ModalAnswers answers = clear_and_note(said);
    window.clear_cache();
    // Only the question was shown: no message followed, so the clear went through.
    EXPECT_EQ(answers.waiting(), 1u) << said.toStdString();
    // Uses symlink_status, so a dangling link left behind would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache_)));
    EXPECT_EQ(read_text(other / "notes.txt"), "my notes\n");
    // The clear did not create the missing target by writing through the link.
    EXPECT_FALSE(fs::exists(other / "missing.txt"));
  }
}

// The names deleted directly in `folder`, in the order the system saw them go.
class Deletions {
 public:
  // fd_ is declared first, so it is set before ok_ reads it. ok_ is false if the inotify instance
  // or the watch could not be made.
  explicit Deletions(const fs::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        ok_(fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_DELETE) >= 0) {}
  ~Deletions() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  // The descriptor is nonblocking, so reads stop once no event is waiting. read then returns -1 or
  // 0, and the names gathered so far are returned.
  std::vector<std::string> names() {
    std::vector<std::string> names;
    // Aligned, so the header of the first event can be read in place.
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t size = read(fd_, buffer, sizeof buffer);
      if (size <= 0) return names;
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.emplace_back(event->name);
        // Each record is a header followed by len bytes of name, and the next record starts right
        // after.
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  bool ok_;
};

// A build started while a large cache is being cleared must find the lock file in place and
// held, and wait: so the lock file goes last, after everything else in the cache. The lock
// file of a build that ran before stands amid the other entries, as it does in a used cache.
TEST_F(WindowCache, TheLockFileGoesLastSoABuildStartedDuringTheClearWaits) {
  // Each folder is a direct child of the cache. The lock file is written between tools-19 and
  // tools-20.
  for (int i = 0; i < 40; ++i) {
    if (i == 20) write_text(cache_ / "build.lock", "4242\nrally-box\n");
    write_text(cache_ / ("tools-" + std::to_string(i)) / "bin" / "tool", "tool\n");
  }
  builder::Window window;
  window.show();
  // The watch is set before the clear starts, so every deletion is seen.
  Deletions deletions(cache_);
  ASSERT_TRUE(deletions.ok());
  ModalAnswers yes({[](QWidget* modal) { click(modal, QMessageBox::Yes); }});
  window.clear_cache();
  EXPECT_EQ(yes.waiting(), 0u);
  EXPECT_FALSE(fs::exists(cache_));
  const std::vector<std::string> names = deletions.names();
  ASSERT_EQ(names.size(), 43u);  // downloads, build, forty tools folders and the lock file
  // The lock file must be the last direct entry of the cache to go.
  EXPECT_EQ(names.back(), "build.lock");
}

// An entry that the system will not delete: the clear says so and names it, and what it could
// delete is gone.
TEST_F(WindowCache, WhatCannotBeDeletedIsNamed) {
  const fs::path stuck = cache_ / "tools" / "stuck";
  write_text(stuck, "in use\n");
  int fd = open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  // Tries to make the file immutable. The comma expression adds the flag before the set call.
  const bool immutable = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) close(fd);
  // Without immutability, only a folder's permissions can keep its entries, and root ignores
  // those.
  if (!immutable && geteuid() == 0)
    GTEST_SKIP() << "root deletes any file here, and files cannot be made immutable";
  // A folder without write permission keeps its entries from being deleted.
  if (!immutable) fs::permissions(cache_ / "tools", fs::perms::owner_read | fs::perms::owner_exec);
  builder::Window window;
  window.show();
  QString said;
  ModalAnswers answers = clear_and_note(said);
  window.clear_cache();
  // Undoes the lock, so that the fixture's TearDown can remove the cache.
  if (immutable) {
    fd = open(stuck.c_str(), O_RDONLY | O_CLOEXEC);
    flags &= ~FS_IMMUTABLE_FL;
    if (fd >= 0) ioctl(fd, FS_IOC_SETFLAGS, &flags), close(fd);
  } else {
    fs::permissions(cache_ / "tools", fs::perms::owner_all);
  }
  EXPECT_EQ(answers.waiting(), 0u);
  // In both cases the message names the tools folder, which could not be removed.
  EXPECT_EQ(said, "Some of the cache could not be deleted:\n" + qpath(cache_ / "tools") +
                      "\n\nClose what may be using it and try again.");
  // What could be deleted is gone, the lock file included.
  EXPECT_FALSE(fs::exists(cache_ / "downloads"));
  EXPECT_FALSE(fs::exists(cache_ / "build.lock"));
  EXPECT_TRUE(fs::exists(stuck));
}

// A command-line build shares the cache with the window: clearing while it runs deletes
// nothing and says why, the build goes on to its own end, and afterwards the cache clears.
TEST(WindowCacheInUse, ClearingWhileACommandLineBuildRunsDeletesNothingAndSaysWhy) {
  gui_app();
  TempDir dir;
  // The command-line build runs in a sandbox with its own portable data folder, and the cache
  // lives inside it.
  Sandbox sandbox(qpath(dir.path()));
  const QString cache = sandbox.portable_data() + "/cache";
  ASSERT_TRUE(seed_tool_cache(cache.toStdString(), false, false));
  ASSERT_TRUE(make_apk(sandbox.cwd + "/pinball.apk", "pinball"));
  // The build waits in its compile step until release-hold appears in its build folder.
  sandbox.env.insert("SKARNBOLT_TEST_PORT_FAULT", "compile-hold");
  Running build(sandbox, {"--build", "pinball.apk", "--only", "out"});
  ASSERT_TRUE(wait_for_hold(build.pid(), sandbox.root));

  // Points the window at the command-line build's cache.
  builder::set_cache_dir(cache);
  {
    builder::Window window;
    window.show();
    QString said;
    ModalAnswers answers({[](QWidget* modal) { click(modal, QMessageBox::Yes); },
                          [&said](QWidget* modal) {
                            auto* box = qobject_cast<QMessageBox*>(modal);
                            ASSERT_NE(box, nullptr);
                            said = box->text();
                            click(modal, QMessageBox::Ok);
                          }});
    window.clear_cache();
    EXPECT_EQ(answers.waiting(), 0u);
    // The clear is refused: the build's files and its lock file stay.
    EXPECT_EQ(said, "A build is using the cache. Try again when it has finished.");
    EXPECT_TRUE(QFileInfo::exists(cache + "/build/windows/build.ninja"));
    EXPECT_TRUE(QFileInfo::exists(cache + "/build.lock"));

    // Releases the held compile. Under this fault the build then fails, with exit code 1.
    ASSERT_TRUE(write_file(cache + "/build/windows/release-hold", ""));
    const Outcome outcome = build.finish();
    EXPECT_EQ(outcome.code, 1) << describe(outcome);
    EXPECT_TRUE(outcome.out.contains("\nThe build failed.\n")) << describe(outcome);

    // Once the build has ended, the same clear deletes the whole cache.
    ModalAnswers yes({[](QWidget* modal) { click(modal, QMessageBox::Yes); }});
    window.clear_cache();
    EXPECT_EQ(yes.waiting(), 0u);
    EXPECT_FALSE(QFileInfo::exists(cache));
  }
  // Resets the cache folder after the window is gone, so that later tests use the default.
  builder::set_cache_dir(QString());
}

TEST(AboutBox, NamesTheProjectAndEveryLibraryAndTool) {
  gui_app();
  builder::Window window;
  window.show();
  QString text;
  ModalAnswers answers({[&](QWidget* modal) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "About Skarnbolt Builder");
    // The dialog is at least 460 wide.
    EXPECT_EQ(dialog->minimumWidth(), 460);
    auto* label = dialog->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::RichText);
    EXPECT_TRUE(label->openExternalLinks());
    EXPECT_TRUE(label->wordWrap());
    // The label's links can be followed and its text selected.
    EXPECT_EQ(label->textInteractionFlags(), Qt::TextBrowserInteraction);
    text = label->text();
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    buttons->button(QDialogButtonBox::Close)->click();
  }});
  window.show_about();
  EXPECT_EQ(answers.waiting(), 0u);

  EXPECT_TRUE(text.startsWith("<h3>skarnbolt-port</h3><p>Unofficial static recompilation"));
  EXPECT_TRUE(text.contains("<a href="));
  EXPECT_TRUE(text.contains("<table cellspacing='0' cellpadding='1'>"));
  // 25 rows of libraries and tools, each with a second cell that starts with a non-breaking space.
  EXPECT_EQ(text.count("<tr>"), 25);
  EXPECT_EQ(text.count("<td>&nbsp;"), 25);
  EXPECT_TRUE(text.contains("<tr><td>Qt 6</td><td>&nbsp;LGPL 3.0</td></tr>"));
  EXPECT_TRUE(text.contains("<tr><td>Mesa, libdrm (Switch)</td><td>&nbsp;MIT</td></tr>"));
  EXPECT_TRUE(text.endsWith("builds of Google's source.</p>"));
}

}  // namespace
