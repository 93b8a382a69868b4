#pragma once
// A wizard as qzupdate starts it, on the tool end of a virtual port pair, with
// the message box and the file dialog replaced so that nothing blocks.

#include "gui/access_keys.h"
#include "link/virtual_port.h"
#include "gui/main_window.h"
#include "wizard/update_session.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>

namespace qz::test {

struct WizardFixture {
    explicit WizardFixture(quint16 languageId, bool start = true)
        : session(pair.tool(), languageId), window(session, nullptr)
    {
        window.setMessageBoxHandler([this](const QString& text) { messages << text; });
        window.setFileDialog([this] { return nextFile; });
        if (start)
            session.startUp();
    }

    template <typename T = QWidget> T* w(const char* name) { return window.findChild<T*>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return w<QPushButton>(name); }
    QLabel* label(const char* name) { return w<QLabel>(name); }
    bool bold(int step)
    {
        return label(qPrintable(QStringLiteral("lblProcess%1").arg(step, 2, 10, QLatin1Char('0'))))->font().bold();
    }

    VirtualPortPair pair;
    UpdateSession session;
    MainWindow window;
    QStringList messages;
    QString nextFile;
};

// What a control shows as its caption (a button's without its access key).
inline QString captionOf(QWidget* w)
{
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w))
        return withoutAccessKey(b->text());
    if (auto* t = qobject_cast<QPlainTextEdit*>(w))
        return t->toPlainText();
    return w ? w->windowTitle() : QString();
}

// Plain text as a text box gives it back (line breaks as \n).
inline QString shown(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace qz::test
