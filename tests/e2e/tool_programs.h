#pragma once
// The tool's programs as the tests start them, from the build beside the
// tests (QZ_TEST_BINARY_DIR).

#include <QString>

namespace qz::test {

// qzupdate, with the ending it has on Windows.
inline QString qzupdateProgram([[maybe_unused]] const char* windowsEnding)
{
    QString path = qEnvironmentVariable("QZ_TEST_BINARY_DIR") + QStringLiteral("/src/qzupdate");
#ifdef Q_OS_WIN
    path += QLatin1String(windowsEnding);
#endif
    return path;
}

// What "qzupdate" runs from a terminal: on Windows the console program
// qzupdate.com (qzupdate.exe is the window, with no console of its own).
inline QString qzupdateConsoleProgram()
{
    return qzupdateProgram(".com");
}

// The program that shows the window: qzupdate.exe on Windows.
inline QString qzupdateWindowProgram()
{
    return qzupdateProgram(".exe");
}

}  // namespace qz::test
