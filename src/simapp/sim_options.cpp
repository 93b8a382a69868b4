/*
 * Turns qz-sim's command line into SimOptions, which main uses to set up the controller, the
 * bridge and the exit rules. Parsing starts from defaultSimStore, so each option changes only the
 * value it names, and the first bad argument stops it with a message in error. quotedBytes and
 * unescapeBytes are a pair: every form quotedBytes writes is one that unescapeBytes reads back to
 * the same byte. describeController prints what the controller holds at the end, in the fields
 * simUsage lists.
 */
#include "simapp/sim_options.h"

#include "simapp/fault_text.h"

#include "core/option_argument.h"
#include "link/serial_port.h"

#include <QRegularExpression>

namespace qz::sim {

namespace {

// Builds an item as the store keeps it, two bytes; each int is cast to char, and the callers here
// pass values from 0 to 255.
QByteArray twoBytes(int a, int b)
{
    QByteArray out(2, '\0');
    out[0] = static_cast<char>(a);
    out[1] = static_cast<char>(b);
    return out;
}

// "A.B.C" as the controller keeps it: A*10+B, C.
bool parseVersion(const QString& text, quint8 out[2])
{
    // The minor part has exactly one digit, so A*10+B can be read back without doubt: "1.0.0"
    // gives 10 and 0, and "12.3.45" gives 123 and 45.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})\\.(\\d)\\.(\\d{1,3})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return false;
    const int majorMinor = m.captured(1).toInt() * 10 + m.captured(2).toInt();
    const int patch = m.captured(3).toInt();
    // Two digits of major reach 99*10+9 = 999, and three of patch reach 999, so a match alone does
    // not make a byte: "25.6.0" gives 256 and is refused.
    if (majorMinor > 255 || patch > 255)
        return false;
    // out is written only after every check has passed, so a failed parse leaves the caller's
    // array as it was.
    out[0] = static_cast<quint8>(majorMinor);
    out[1] = static_cast<quint8>(patch);
    return true;
}

bool parseByte(const QString& text, int& out)
{
    bool ok = false;
    // Base 10 only, so "0x10" fails; a negative value or one above 255 is refused as well.
    const int v = text.toInt(&ok, 10);
    if (!ok || v < 0 || v > 255)
        return false;
    out = v;
    return true;
}

}  // namespace

// These defaults have the same forms the options produce: the serial is padded in front to six
// bytes, as --serial pads it, and 10,0 is version 1.0.0 as parseVersion encodes it.
NormalController::Store defaultSimStore()
{
    NormalController::Store s;
    s.modelName = QByteArrayLiteral("QZA-4411");
    s.serialNumber = QByteArrayLiteral(" 00001");
    s.item04 = twoBytes(0, 0);
    s.firmwareVersion = twoBytes(10, 0);
    s.item06 = twoBytes(0, 0);
    return s;
}

QString simUsage()
{
    // The fault grammar is appended from controllerFaultHelp, so the usage text and the parser of
    // --fault share one description.
    return QStringLiteral("Usage: qz-sim [OPTION]...\n"
                          "A virtual QZ controller on a pseudo-terminal. The first line of output is the\n"
                          "device to give the tool (qzupdate --port /dev/pts/N). It answers in normal mode\n"
                          "and in boot mode and switches between them as an operator following the tool\n"
                          "would: a boot-mode connection (00h) moves the FW switch to [W], a normal-mode\n"
                          "frame (FFh) or the tool closing the port after a complete update moves it back.\n"
                          "It ends on Ctrl-C or SIGTERM (or --exit-after-update) and then prints what it\n"
                          "holds: model, serial, item04, item06, version, mode, updates, writes (requests\n"
                          "to change what it holds: parameter writes and initialisations, chip erases,\n"
                          "programming commands), flash-sha256.\n"
                          "\n"
                          "  --model NAME         model name, up to 8 characters, blanks added behind\n"
                          "                       (default QZA-4411)\n"
                          "  --serial TEXT        serial number, up to 6 characters, blanks added in\n"
                          "                       front: 04213 is kept as \" 04213\" (default 00001)\n"
                          "  --item04 N           item 4, 0..255 (default 0)\n"
                          "  --item06 N           item 6, 0..255 (default 0)\n"
                          "  --version A.B.C      firmware version (default 1.0.0)\n"
                          "  --new-version A.B.C  version after a complete update (default: unchanged)\n"
                          "  --comm SETTINGS      normal-mode settings \"baud,parity,data,stop\"\n"
                          "                       (default 307200,O,8,1)\n"
                          "  --fault SPEC         a fault to play, repeatable (below)\n"
                          "  --exit-after-update  end once an update is complete, the parameters are\n"
                          "                       written back (write access closed after item 4) and\n"
                          "                       the tool has closed the port (and stayed away 1 s)\n"
                          "  --paced              take the time a serial line takes: each byte, either\n"
                          "                       way, goes through at the speed the tool set on the\n"
                          "                       terminal (custom rates such as 153600 included), ten\n"
                          "                       bits a byte; without it bytes go through at once\n"
                          "  --latency MS         as a USB adapter's latency timer: the bytes to the\n"
                          "                       tool are held MS ms from the first of a batch\n"
                          "  --split SEED         as USB packets: the bytes to the tool come in pieces\n"
                          "                       of 1 to 12 bytes, 1 to 3 ms apart, cut at random\n"
                          "                       points (SEED: of the random cuts)\n"
                          "  --merge MS           bytes to the tool wait up to MS ms for the next\n"
                          "                       answer, and both come in one read\n"
                          "  --verbose            tell mode changes and connections on stderr\n"
                          "  --link PATH          a symbolic link at PATH names the terminal, as\n"
                          "                       /dev/serial/by-id names a USB adapter; removed at the end\n"
                          "  --help               this text\n"
                          "SIGUSR1 pulls the cable: the terminal goes away under the tool, the controller\n"
                          "keeps what it holds. SIGUSR2 plugs it in again as a new terminal (another\n"
                          "name; the link follows, and stderr says \"qz-sim: plugged in as PATH\").\n"
                          "In NAME and TEXT, \\0, \\\\, \\\" and \\xNN stand for single bytes.\n"
                          "Exit status: 0, or 2 for a usage error, 1 when no pseudo-terminal opens.\n"
                          "\n") +
           controllerFaultHelp();
}

bool parseSimOptions(const QStringList& args, SimOptions& out, QString& error)
{
    // Resetting out keeps nothing from an earlier call, and the store starts from the defaults
    // rather than empty.
    out = SimOptions{};
    out.store = defaultSimStore();
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        // An argument that carries its value inline has its name rebuilt as "--" plus the bare
        // name, so the comparisons below match both forms.
        const bool inlineValue = name.startsWith(QLatin1String("--")) && optionInlineValue(name, value);
        if (inlineValue)
            name = QLatin1String("--") + optionName(name);
        // Without an inline value, the next argument is taken whatever it looks like, and i moves
        // past it: "--link --help" makes "--help" the link path.
        auto takeValue = [&]() {
            if (inlineValue)
                return true;
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = args[++i];
            return true;
        };
        auto bad = [&]() {
            error = QStringLiteral("bad value for %1: \"%2\"").arg(name, value);
            return false;
        };
        // A flag refuses an inline value; given twice, it stays simply true.
        auto flag = [&](bool& into) {
            if (inlineValue) {
                error = QStringLiteral("%1 takes no value").arg(name);
                return false;
            }
            into = true;
            return true;
        };

        if (name == QLatin1String("--help")) {
            if (!flag(out.help))
                return false;
        } else if (name == QLatin1String("--exit-after-update")) {
            if (!flag(out.exitAfterUpdate))
                return false;
        } else if (name == QLatin1String("--verbose")) {
            if (!flag(out.verbose))
                return false;
        } else if (name == QLatin1String("--paced")) {
            if (!flag(out.paced))
                return false;
        } else if (name == QLatin1String("--link")) {
            if (!takeValue())
                return false;
            // An empty path is refused, because main reads an empty link as no link at all.
            if (value.isEmpty())
                return bad();
            out.link = value;
        } else if (name == QLatin1String("--model") || name == QLatin1String("--serial")) {
            if (!takeValue())
                return false;
            QByteArray bytes;
            const bool model = name == QLatin1String("--model");
            // Each escape counts as one byte against the width: "\x41BC" is three bytes.
            const int width = model ? 8 : 6;
            if (!unescapeBytes(value, bytes) || bytes.size() > width)
                return bad();
            // The model is padded behind and the serial in front: "04213" becomes " 04213", and
            // "QZ" becomes "QZ" plus six blanks.
            const QByteArray blanks(width - bytes.size(), ' ');
            if (model)
                out.store.modelName = bytes + blanks;
            else
                out.store.serialNumber = blanks + bytes;
        } else if (name == QLatin1String("--item04") || name == QLatin1String("--item06")) {
            if (!takeValue())
                return false;
            // Only the first byte of the item is set; the second is always 0.
            int v = 0;
            if (!parseByte(value, v))
                return bad();
            (name == QLatin1String("--item04") ? out.store.item04 : out.store.item06) = twoBytes(v, 0);
        } else if (name == QLatin1String("--version")) {
            if (!takeValue())
                return false;
            quint8 v[2];
            if (!parseVersion(value, v))
                return bad();
            out.store.firmwareVersion = twoBytes(v[0], v[1]);
        } else if (name == QLatin1String("--new-version")) {
            if (!takeValue())
                return false;
            // On success the result goes straight into out.newVersion, and haveNewVersion tells
            // main to pass it on.
            if (!parseVersion(value, out.newVersion))
                return bad();
            out.haveNewVersion = true;
        } else if (name == QLatin1String("--latency") || name == QLatin1String("--merge") ||
                   name == QLatin1String("--split")) {
            if (!takeValue())
                return false;
            bool ok = false;
            // All three options share the range 0..10000; for --split the number is the seed, so
            // "--split 0" still turns splitting on.
            const uint v = value.toUInt(&ok, 10);
            if (!ok || v > 10000)
                return bad();
            if (name == QLatin1String("--latency"))
                out.adapter.latencyMs = int(v);
            else if (name == QLatin1String("--merge"))
                out.adapter.mergeMs = int(v);
            else {
                out.adapter.split = true;
                out.adapter.seed = v;
            }
        } else if (name == QLatin1String("--comm")) {
            if (!takeValue())
                return false;
            PortSettings parsed;
            // The settings are parsed only to check them; the text itself is kept, since main
            // hands the controller text.
            if (!parseSettingsText(value, parsed))
                return bad();
            out.comm = value;
        } else if (name == QLatin1String("--fault")) {
            if (!takeValue())
                return false;
            ControllerFault f;
            QString why;
            if (!parseControllerFault(value, f, why)) {
                // The message names both the text and the parser's reason, since several --fault
                // options may be given.
                error = QStringLiteral("bad --fault \"%1\": %2").arg(value, why);
                return false;
            }
            out.faults.append(f);
        } else {
            // Anything not matched lands here, including bare words and single-dash arguments.
            error = QStringLiteral("unknown argument \"%1\"").arg(args[i]);
            return false;
        }
    }
    return true;
}

QString quotedBytes(const QByteArray& bytes)
{
    // Bytes are written so that unescapeBytes reads them back unchanged: zero as \0, backslash and
    // quote escaped, other control bytes and bytes from 0x7F up as \x with two lowercase hex
    // digits, for example 0x07 as \x07.
    QString out = QStringLiteral("\"");
    for (const char ch : bytes) {
        const auto b = static_cast<quint8>(ch);
        if (b == 0)
            out += QLatin1String("\\0");
        else if (b == '\\' || b == '"')
            out += QString(QLatin1Char('\\')) + QLatin1Char(ch);
        else if (b < 0x20 || b >= 0x7F)
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(ch);
    }
    return out + QLatin1Char('"');
}

bool unescapeBytes(const QString& text, QByteArray& out)
{
    // out is cleared first, so on failure it may hold the bytes read before the bad escape.
    out.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Only characters up to U+00FF map to single bytes; anything above is refused rather than
        // encoded.
        if (c.unicode() > 0xFF)
            return false;
        if (c != QLatin1Char('\\')) {
            out.append(static_cast<char>(c.unicode()));
            continue;
        }
        // A backslash at the very end has nothing to escape and makes the whole text invalid.
        if (++i >= text.size())
            return false;
        const QChar e = text[i];
        if (e == QLatin1Char('0')) {
            out.append('\0');
        } else if (e == QLatin1Char('\\') || e == QLatin1Char('"')) {
            out.append(static_cast<char>(e.unicode()));
        } else if (e == QLatin1Char('x')) {
            bool ok = false;
            // The two characters after x are read as hex; "\x4" at the end of the text yields only
            // one and is refused by the size check.
            const int v = text.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok || text.mid(i + 1, 2).size() != 2)
                return false;
            out.append(static_cast<char>(v));
            // Skips the two digits; the loop's own increment then moves past the second of them.
            i += 2;
        } else {
            // Unknown escapes such as \n are refused rather than kept as they stand.
            return false;
        }
    }
    return true;
}

QString describeController(const VirtualController& c)
{
    const NormalController::Store s = c.store();
    // A missing byte counts as 0, and the second byte is shown only when it is not 0, so
    // twoBytes(7, 0) prints "7".
    auto item = [](const QByteArray& two) {
        const int value = two.size() > 0 ? static_cast<quint8>(two[0]) : 0;
        const int second = two.size() > 1 ? static_cast<quint8>(two[1]) : 0;
        return second == 0 ? QString::number(value) : QStringLiteral("%1 (second byte %2)").arg(value).arg(second);
    };
    const int v0 = s.firmwareVersion.size() > 0 ? static_cast<quint8>(s.firmwareVersion[0]) : 0;
    const int v1 = s.firmwareVersion.size() > 1 ? static_cast<quint8>(s.firmwareVersion[1]) : 0;
    QString out;
    out += QStringLiteral("model: %1\n").arg(quotedBytes(s.modelName));
    out += QStringLiteral("serial: %1\n").arg(quotedBytes(s.serialNumber));
    out += QStringLiteral("item04: %1\n").arg(item(s.item04));
    out += QStringLiteral("item06: %1\n").arg(item(s.item06));
    // The version is decoded as parseVersion encoded it: v0 = 123 and v1 = 45 print "12.3.45", and
    // the default 10 and 0 print "1.0.0".
    out += QStringLiteral("version: %1.%2.%3\n").arg(v0 / 10).arg(v0 % 10).arg(v1);
    out += QStringLiteral("mode: %1\n")
               .arg(c.mode() == VirtualController::Mode::Boot ? QStringLiteral("boot") : QStringLiteral("normal"));
    out += QStringLiteral("updates: %1\n").arg(c.completedUpdates());
    out += QStringLiteral("writes: %1\n").arg(c.writes());
    // The digest comes from the controller as bytes and is printed as Latin-1 text.
    out += QStringLiteral("flash-sha256: %1\n").arg(QString::fromLatin1(c.flashDigest()));
    return out;
}

}  // namespace qz::sim
