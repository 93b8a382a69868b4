/*
 * Turns a fault written as text into a ControllerFault, and gives the help text for that syntax.
 * parseControllerFault resets the result and sets the fault kind from the word before the first
 * colon. It then reads comma-separated parameters, each accepted only for the kinds it fits, and
 * finally checks the combinations that require or exclude each other. On failure it returns false
 * with a message in error, and out may then be partly filled.
 */
#include "simapp/fault_text.h"

#include <QStringList>

#include <climits>

namespace qz::sim {

namespace {

// Pairs each stage name accepted on the command line with its BootController stage.
struct StageName {
    const char* name;
    BootController::Stage stage;
};

const StageName kStages[] = {
    {"reset", BootController::Stage::Reset},
    {"clock", BootController::Stage::Clock},
    {"baud", BootController::Stage::BaudRate},
    {"baud-reset", BootController::Stage::BaudReset},
    {"erase", BootController::Stage::ChipErase},
    {"program", BootController::Stage::ProgramCommand},
    {"program-data", BootController::Stage::ProgramData},
    {"program-end", BootController::Stage::ProgramEnd},
    {"verify", BootController::Stage::VerifyCommand},
    {"verify-data", BootController::Stage::VerifyData},
    {"security", BootController::Stage::SecurityCommand},
    {"security-data1", BootController::Stage::SecurityData1},
    {"security-data2", BootController::Stage::SecurityData2},
};

// Scans linearly with case-sensitive matching, so "Erase" fails; out is left unchanged when no
// name matches.
bool stageByName(const QString& name, BootController::Stage& out)
{
    for (const StageName& s : kStages)
        if (name == QLatin1String(s.name)) {
            out = s.stage;
            return true;
        }
    return false;
}

// A whole number in decimal or, with 0x, in hex, within [low, high].
bool numberIn(const QString& text, int low, int high, int& out)
{
    bool ok = false;
    // The 0x prefix is matched in either case: "0x1F", "0X1f" and "31" all give 31. Empty text, a
    // bare "0x" or trailing characters make toInt fail, and the value is refused.
    const int value =
        text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return false;
    out = value;
    return true;
}

}  // namespace

bool parseControllerFault(const QString& text, ControllerFault& out, QString& error)
{
    // Reset first, so nothing from an earlier parse carries into this one.
    out = ControllerFault{};
    const QString kind = text.section(QLatin1Char(':'), 0, 0).trimmed();
    // Takes everything after the first colon, further colons included; the result is empty when
    // there is no colon.
    const QString params = text.section(QLatin1Char(':'), 1);

    using NF = NormalController::Fault;
    using BK = BootController::FaultKind;
    // Set only for the three stage-bound boot kinds. reset-bad fixes its own stage and so takes no
    // stage parameter.
    bool needsStage = false;
    if (kind == QLatin1String("normal-busy")) {
        out.normal.fault = NF::Busy;
    } else if (kind == QLatin1String("normal-silence")) {
        out.normal.fault = NF::Silence;
    } else if (kind == QLatin1String("normal-refuse")) {
        out.normal.fault = NF::Refuse;
    } else if (kind == QLatin1String("normal-checksum")) {
        out.normal.fault = NF::BadChecksum;
    } else if (kind == QLatin1String("normal-length")) {
        out.normal.fault = NF::WrongLength;
    } else if (kind == QLatin1String("normal-split")) {
        out.normal.fault = NF::Split;
        // A default gap, which gap= overrides because parameters are read afterwards.
        out.normal.delayMs = 5;
    } else if (kind == QLatin1String("normal-duplicate")) {
        out.normal.fault = NF::Duplicate;
    } else if (kind == QLatin1String("normal-code")) {
        out.normal.fault = NF::OtherCode;
    } else if (kind == QLatin1String("boot-silence") || kind == QLatin1String("boot-nak") ||
               kind == QLatin1String("boot-checksum")) {
        out.boot = true;
        needsStage = true;
        out.bootFault.kind = kind == QLatin1String("boot-silence") ? BK::Silence
                             : kind == QLatin1String("boot-nak")   ? BK::Nak
                                                                   : BK::BadChecksum;
    } else if (kind == QLatin1String("reset-bad")) {
        out.boot = true;
        // Example: reset-bad:5 sets a count of 5 for bad-checksum replies to Reset.
        out.bootFault.stage = BootController::Stage::Reset;
        out.bootFault.kind = BK::BadChecksum;
    } else {
        error = QStringLiteral("unknown fault \"%1\"").arg(kind);
        return false;
    }

    bool haveStage = false;
    bool haveAnswerCode = false;
    // Splits e.g. "3,code=2" into "3" and "code=2"; empty params yield no parts.
    const QStringList parts = params.isEmpty() ? QStringList() : params.split(QLatin1Char(','));
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        QString key = part.section(QLatin1Char('='), 0, 0);
        QString value = part.section(QLatin1Char('='), 1);
        if (!part.contains(QLatin1Char('='))) {
            // A bare number is the count, a bare word the stage.
            bool isNumber = false;
            part.toInt(&isNumber);
            // A bare number, negative ones too, becomes times and is range-checked there, so "-3"
            // is refused. A bare word becomes stage, which kinds without a stage reject as an
            // unknown parameter.
            key = isNumber || part == QLatin1String("always") ? QStringLiteral("times") : QStringLiteral("stage");
            value = part;
        }
        // Reports the key and the value as read, whether given with = or bare.
        auto bad = [&] {
            error = QStringLiteral("%1: bad value \"%2\" for %3").arg(kind, value, key);
            return false;
        };
        int n = 0;
        if (key == QLatin1String("times")) {
            // "always" is stored as -1 in the normal rule and as INT_MAX in the boot fault's
            // count; a number N is stored as N in both.
            if (value == QLatin1String("always"))
                n = -1;
            else if (!numberIn(value, 1, INT_MAX, n))
                return bad();
            out.normal.times = n;
            out.bootFault.count = n < 0 ? INT_MAX : n;
        } else if (key == QLatin1String("start")) {
            if (!numberIn(value, 1, INT_MAX, n))
                return bad();
            out.start = n;
        } else if (key == QLatin1String("code") && !out.boot) {
            if (!numberIn(value, 0, 255, n))
                return bad();
            out.normal.code = n;
        } else if (key == QLatin1String("dir") && !out.boot) {
            if (value == QLatin1String("read"))
                out.normal.direction = 0;
            else if (value == QLatin1String("write"))
                out.normal.direction = 1;
            else
                return bad();
        } else if (key == QLatin1String("skip") && !out.boot) {
            if (!numberIn(value, 0, INT_MAX, n))
                return bad();
            out.normal.skip = n;
        } else if (key == QLatin1String("status") &&
                   (out.normal.fault == NF::Refuse || (out.boot && out.bootFault.kind == BK::Nak && needsStage))) {
            // Accepted for normal-refuse and boot-nak, and written into both the normal rule and
            // the boot fault.
            if (!numberIn(value, 0, 255, n))
                return bad();
            out.normal.status = static_cast<quint8>(n);
            out.bootFault.status = static_cast<quint8>(n);
        } else if (key == QLatin1String("length") && out.normal.fault == NF::WrongLength && !out.boot) {
            if (!numberIn(value, 0, 245, n))
                return bad();
            out.normal.length = n;
        } else if (key == QLatin1String("pieces") && out.normal.fault == NF::Split && !out.boot) {
            // A repeated pieces= replaces the earlier list; e.g. pieces=3/3/3/3 gives four 3-byte
            // sizes, each within 1..255.
            out.normal.pieces.clear();
            for (const QString& size : value.split(QLatin1Char('/'))) {
                if (!numberIn(size, 1, 255, n))
                    return bad();
                out.normal.pieces << n;
            }
        } else if (key == QLatin1String("answer") && out.normal.fault == NF::OtherCode && !out.boot) {
            if (!numberIn(value, 0, 255, n))
                return bad();
            out.normal.answerCode = n;
            // Tracked so that the check after the loop can refuse normal-code without answer=.
            haveAnswerCode = true;
        } else if (key == QLatin1String("gap") && !out.boot &&
                   (out.normal.fault == NF::Split || out.normal.fault == NF::Duplicate)) {
            // gap= takes 0..10000 ms, and only for normal-split and normal-duplicate.
            if (!numberIn(value, 0, 10000, n))
                return bad();
            out.normal.delayMs = n;
        } else if (key == QLatin1String("stage") && needsStage) {
            // On a bad name the stage is left as it was, and the whole parse fails.
            if (!stageByName(value, out.bootFault.stage))
                return bad();
            haveStage = true;
        } else if (key == QLatin1String("block") && out.boot) {
            // Bounded by the default profile's block count; e.g. 512 blocks allow 0..511.
            if (!numberIn(value, 0, defaultControllerProfile().blockCount - 1, n))
                return bad();
            out.bootFault.block = n;
        } else {
            // The whole part, key and value, is quoted in the error.
            error = QStringLiteral("%1: unknown parameter \"%2\"").arg(kind, part);
            return false;
        }
    }
    // Without pieces=, normal-split cuts into 1-byte pieces, 5 ms apart unless gap= was given.
    if (out.normal.fault == NF::Split && !out.boot && out.normal.pieces.isEmpty())
        out.normal.pieces = {1};
    if (out.normal.fault == NF::OtherCode && !out.boot && !haveAnswerCode) {
        error = QStringLiteral("%1: answer=N is needed").arg(kind);
        return false;
    }
    // Only the three stage-bound boot kinds reach this check with needsStage set.
    if (needsStage && !haveStage) {
        error = QStringLiteral("%1: a stage is needed").arg(kind);
        return false;
    }
    // A block set by block= (0 or more) is refused unless the stage is program-data or
    // verify-data; e.g. boot-nak:erase,block=3 fails here.
    if (out.bootFault.block >= 0 && out.bootFault.stage != BootController::Stage::ProgramData &&
        out.bootFault.stage != BootController::Stage::VerifyData) {
        error = QStringLiteral("%1: block goes with program-data or verify-data").arg(kind);
        return false;
    }
    return true;
}

// Describes the syntax that parseControllerFault reads, so the two must change together.
QString controllerFaultHelp()
{
    return QStringLiteral("Faults (--fault KIND[:PARAM,...], repeatable):\n"
                          "  normal-busy      answer \"busy\" (status 51) without acting\n"
                          "  normal-silence   give no answer\n"
                          "  normal-refuse    answer status 1 (or status=N) without acting\n"
                          "  normal-checksum  act, but answer with a wrong checksum\n"
                          "  normal-length    act, but answer with length=N bytes of data (default 0)\n"
                          "  normal-split     act, answer in pieces (pieces=1/3/8, gap=MS between them,\n"
                          "                   default 1-byte pieces 5 ms apart)\n"
                          "  normal-duplicate act, send the previous answer again right before this one\n"
                          "                   (gap=MS: by itself, and this one MS later; the terminal\n"
                          "                   holds a report that follows another 100 ms at least)\n"
                          "  normal-code      act, but answer with the command code answer=N\n"
                          "  boot-silence     give no reply at a stage (the work is not done)\n"
                          "  boot-nak         reply NAK (15h, or status=N) at a stage (not done)\n"
                          "  boot-checksum    reply with a wrong checksum at a stage (the work is done)\n"
                          "  reset-bad        reply to the Reset command with a wrong checksum\n"
                          "PARAM:\n"
                          "  N, times=N       how many times (default 1; \"always\": every time)\n"
                          "  code=N           normal mode: only requests with this command code\n"
                          "  dir=read|write   normal mode: only requests that read, or that write\n"
                          "  skip=N           normal mode: let N matching requests pass first\n"
                          "  STAGE, stage=STAGE  boot mode: reset clock baud baud-reset erase program\n"
                          "                   program-data program-end verify verify-data security\n"
                          "                   security-data1 security-data2\n"
                          "  block=N          program-data, verify-data: only this block (0..511)\n"
                          "  start=N          only at the N-th start in that mode (default: at every\n"
                          "                   start; the controller starts in normal mode, and again\n"
                          "                   each time it switches; a restart in boot mode after a\n"
                          "                   failed connection keeps what is left of the faults)\n"
                          "Examples: normal-busy:3  normal-silence:code=2  reset-bad:5\n"
                          "          normal-refuse:code=2,status=31 (accepted, but no data)\n"
                          "          normal-split:code=124,pieces=3/3/3/3  normal-duplicate:code=124\n"
                          "          normal-code:code=6,answer=7 (item 6 answered as code 7)\n"
                          "          boot-silence:program-data,block=100  boot-nak:erase\n");
}

}  // namespace qz::sim
