// Port trouble where the operator of the window looks (Linux): a port this
// user may not open (a pseudo-terminal with mode 000, tried as an
// unprivileged user when the test runs as root). The message box of step 2
// gives the message of its error code as it is and then why the port did
// not open, with the command that gives access; the port settings dialog
// lists the port, disabled, with the reason.
//
// The program plays its own helper: "--window LANGUAGE DEVICE" runs the
// window on the device, clicks Next and then the settings button, and
// prints what the message boxes said and what the port list holds.

#include "core/error_messages.h"
#include "gui/main_window.h"
#include "gui/port_conf_dialog.h"
#include "link/port_table.h"
#include "link/qt_serial_port.h"
#include "wizard/update_session.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstring>

#include "common/pty_master.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qz;

namespace {

constexpr int kCannotDrop = 77;
constexpr uid_t kNobody = 65534;

// The helper: the window as the operator meets it, as JSON on stdout.
int runWindow(int argc, char** argv)
{
    const quint16 lang = static_cast<quint16>(QByteArray(argv[2]).toInt());
    const QString device = QString::fromLocal8Bit(argv[3]);
    QApplication app(argc, argv);
    const PortTable table = PortTable::fromEntries({PortEntry{1, device, device}});
    QtSerialPort port(table);
    UpdateSession session(port, lang);
    MainWindow window(session, &table);
    window.setHistoryPath(QString());
    QJsonArray boxes;
    window.setMessageBoxFunction([&boxes](const QString& text, const QStringList&) {
        boxes.append(text);
        return 0;
    });
    session.startUp();
    window.show();
    window.findChild<QPushButton*>(QStringLiteral("cmdNext"))->click();
    window.findChild<QPushButton*>(QStringLiteral("cmdCommSetting"))->click();
    QJsonArray items;
    if (auto* dialog = window.findChild<PortConfDialog*>()) {
        auto* list = dialog->findChild<QComboBox*>(QStringLiteral("cmbComPort"));
        for (int i = 0; list && i < list->count(); ++i) {
            const auto* model = list->model();
            items.append(
                QJsonObject{{QStringLiteral("text"), list->itemText(i)},
                            {QStringLiteral("enabled"), bool(model->flags(model->index(i, 0)) & Qt::ItemIsEnabled)},
                            {QStringLiteral("tip"), list->itemData(i, Qt::ToolTipRole).toString()},
                            {QStringLiteral("current"), list->currentIndex() == i}});
        }
    }
    const QByteArray out = QJsonDocument(QJsonObject{{QStringLiteral("boxes"), boxes},
                                                     {QStringLiteral("items"), items},
                                                     {QStringLiteral("step"), int(session.state().StepNo)}})
                               .toJson(QJsonDocument::Compact);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

QString groupOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    const group* gr = ::getgrgid(st.st_gid);
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid);
}

QString userName(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

}  // namespace

class TstPortTrouble : public QObject {
    Q_OBJECT
private slots:
    void portThisUserMayNotOpen_data();
    void portThisUserMayNotOpen();
};

void TstPortTrouble::portThisUserMayNotOpen_data()
{
    QTest::addColumn<quint16>("lang");
    QTest::addColumn<QString>("refused");  // %1 device, %2 user
    QTest::addColumn<QString>("item");     // %1 the port's own item
    QTest::newRow("English") << quint16(1033) << "%1 can not be opened by user %2: access refused"
                             << "%1  (cannot be opened: access refused)";
    QTest::newRow("Japanese") << quint16(1041) << "ユーザー %2 は %1 を開けません。アクセスが拒否されました"
                              << "%1  (開けません: アクセスが拒否されました)";
}

void TstPortTrouble::portThisUserMayNotOpen()
{
    QFETCH(quint16, lang);
    QFETCH(QString, refused);
    QFETCH(QString, item);
    test::PtyMaster pty;
    QVERIFY(pty.ok());
    const QString device = pty.slavePath();
    // A serial device's group is one users can join.
    if (::geteuid() == 0) {
        const group* serial = ::getgrnam("dialout");
        if (!serial)
            serial = ::getgrnam("tty");
        QVERIFY(serial);
        QCOMPARE(::chown(QFile::encodeName(device).constData(), uid_t(-1), serial->gr_gid), 0);
    }
    QVERIFY(QFile::setPermissions(device, QFileDevice::Permissions()));
    const QString group = groupOf(device);

    QProcess p;
    QString user = userName(::geteuid());
    if (::geteuid() == 0) {
        user = userName(kNobody);
        p.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(kCannotDrop);
        });
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/tmp"));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--window"), QString::number(lang), device});
    QVERIFY(p.waitForFinished(60000));
    if (p.exitCode() == kCannotDrop)
        QSKIP("running as root, and the check cannot drop to the unprivileged user 65534 here");
    QCOMPARE(p.exitCode(), 0);
    const QJsonObject got = QJsonDocument::fromJson(p.readAllStandardOutput()).object();

    // The message of its code as it is, then why.
    const QJsonArray boxes = got.value(QStringLiteral("boxes")).toArray();
    QCOMPARE(boxes.size(), 1);
    const QString box = boxes.at(0).toString();
    const QString message = errorMessage(99, lang);
    QVERIFY2(box.startsWith(message + QStringLiteral("\r\n\r\n")), qPrintable(box));
    const QString why = box.mid(message.size() + 4);
    QVERIFY2(why.startsWith(refused.arg(device, user)), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("\r\n  sudo usermod -aG %1 %2").arg(group, user)), qPrintable(why));
    QVERIFY2(!why.contains(QRegularExpression(QStringLiteral("[^\r]\n"))), qPrintable(why));
    QCOMPARE(got.value(QStringLiteral("step")).toInt(), 0);  // back on step 1

    // The list: no port opens (COM0, chosen), the refused one is shown but
    // cannot be chosen.
    const QJsonArray items = got.value(QStringLiteral("items")).toArray();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0)[QStringLiteral("text")].toString(), QStringLiteral("COM0"));
    QVERIFY(items.at(0)[QStringLiteral("enabled")].toBool());
    QVERIFY(items.at(0)[QStringLiteral("current")].toBool());
    QCOMPARE(items.at(1)[QStringLiteral("text")].toString(), item.arg(QStringLiteral("COM1  ") + device));
    QVERIFY(!items.at(1)[QStringLiteral("enabled")].toBool());
    QVERIFY(!items.at(1)[QStringLiteral("current")].toBool());
    const QString tip = items.at(1)[QStringLiteral("tip")].toString();
    QVERIFY2(tip.contains(QStringLiteral("sudo usermod -aG %1 %2").arg(group, user)), qPrintable(tip));
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--window") == 0)
        return runWindow(argc, argv);
    QCoreApplication app(argc, argv);
    TstPortTrouble test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_port_trouble.moc"
