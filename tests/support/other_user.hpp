// An unprivileged user other than the one running the tests, for tests that must see what such
// a user gets (a PID namespace then needs a user namespace). Only root can take that user on.
#pragma once

#include <QProcess>
#include <QStringList>

#include "support/program.hpp"

namespace testing_support {

// The user's ids. Not the kernel's overflow ids (65534), which a user namespace without an id
// map would show as well.
inline const char kOtherOwner[] = "65533:65533";

// What runs a command as that user: setpriv, with the command after these.
inline QStringList other_user_command() {
  return {"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups", "--"};
}

// Whether `command` succeeds as the other user.
inline bool other_user_can(const QStringList& command) {
  const QStringList setpriv = other_user_command();
  QProcess probe;
  probe.start(setpriv.first(), setpriv.mid(1) + command);
  return probe.waitForFinished(kHangMs) && probe.exitStatus() == QProcess::NormalExit &&
         probe.exitCode() == 0;
}

}  // namespace testing_support
