#pragma once
// qzupdate's options in one table: the wizard window's, the command-line
// update's and those of the program as a whole. The parsers of both modes
// and the help are made from it, so an option added to the table is parsed
// and listed at once.

#include "app/gui_start.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QCommandLineParser;

namespace qz {

// Which way of starting an option belongs to; Program options (help,
// version) go with every one.
enum class OptionGroup { Window, CommandLine, Inventory, Program };

// Adds the options of one mode (its group and the Program group) to parser,
// with descriptions in the language. Single-dash words are long options.
void addOptions(QCommandLineParser& parser, OptionGroup mode, quint16 languageId);

// Why the arguments (without the program name) are not a command line of
// the mode, in the language: the first word that is no option of it, a
// switch given a value, or an option without its value (the end of the
// arguments or another option where the value should be). Empty when none.
QString refusalReason(OptionGroup mode, const QStringList& args, quint16 languageId);

// Reads the arguments (without the program name) with the options of the
// mode (addOptions) into parser. False with the reason in the user's words
// (refusalReason, else the parser's) when they are no command line of it.
// --help and --version go before every other option: help when --help was
// given, else version when --version was; the other options are then not
// looked at.
bool parseModeArguments(QCommandLineParser& parser, OptionGroup mode, const QStringList& args, QString& why, bool& help,
                        bool& version, quint16 languageId);

// True when the arguments (program name first) ask for the command-line
// update (--cli).
bool commandLineUpdateRequested(const QStringList& arguments);

// One option as the help lists it: its names, its value's name (empty for
// a switch) and its description, in the language. The manual page is
// checked against these.
struct OptionHelp {
    OptionGroup group;
    QString name;  // without "--"
    QString valueName;
    QString description;
};
QList<OptionHelp> optionHelp(quint16 languageId);

// qzupdate --help: every mode and every option, in the language.
QString programHelp(quint16 languageId);
// qzupdate --cli --help: the command line's usage and its exit codes.
QString commandLineUsage(quint16 languageId);
// True when the arguments (program name first) ask for the inventory of
// controllers (--inventory).
bool inventoryRequested(const QStringList& arguments);
// qzupdate --inventory --help: its usage, options and exit codes.
QString inventoryUsage(quint16 languageId);
// qzupdate --version: "qzupdate 1.2.3" and a line break.
QString programVersion();

// What starting the window asks for.
enum class WindowStart { Run, Exit, UsageError };

// Reads the window's command line (program name first, the window system's
// own options already taken out). Run: options filled in. Exit: output is
// the help or the version, for the standard output. UsageError: output is
// the reason and the help, for the standard error output.
WindowStart parseWindowOptions(const QStringList& arguments, GuiOptions& options, QString& output, quint16 languageId);

}  // namespace qz
