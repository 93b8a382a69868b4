#pragma once
// The tool's programs as the tests start them, from the build beside the
// tests (QZ_TEST_BINARY_DIR).

#include <QString>

namespace qz::test {

// What "qzupdate" runs from a terminal: on Windows the console program
// qzupdate.com (qzupdate.exe is the window, with no console of its own).
inline QString qzupdateConsoleProgram()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/src/qzupdate.com");
#else
    return qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/src/qzupdate");
#endif
}

// The program that shows the window: qzupdate.exe on Windows.
inline QString qzupdateWindowProgram()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/src/qzupdate.exe");
#else
    return qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/src/qzupdate");
#endif
}

}  // namespace qz::test
