// Error messages: the exact text of a code in the chosen language, and codes
// without a message that show nothing.

#include "link/virtual_port.h"
#include "core/error_messages.h"
#include "common/session_access.h"
#include "wizard/update_session.h"

#include <QSet>
#include <QTest>

using namespace qz;

// Checks the error texts that errorMessage gives for a code, a language id and an optional detail
// byte, and checks that UpdateSession::subShowError emits that same text through messageRequested.
// Each data function supplies rows that its test method fetches by column name. The session tests
// use no wizard flow: they build a fresh VirtualPortPair and an UpdateSession on its tool end.
// They write ErrorCode and ErrorDetail straight into the session's state through inside(session),
// call subShowError, and collect every emitted string in a list. No state is shared between test
// functions or rows.
class TestErrorMessages : public QObject {
    Q_OBJECT
private slots:
    void exactText_data();
    void exactText();
    void everyListedCodeHasBothLanguages();
    void unlistedCodesShowNothing_data();
    void unlistedCodesShowNothing();
    void initiateTextsOf11And30Differ();
    void subShowErrorShowsOnceInTheSessionLanguage_data();
    void subShowErrorShowsOnceInTheSessionLanguage();
    void incompleteAnswerNamesTheValue_data();
    void incompleteAnswerNamesTheValue();
    void lostDeviceTellsTheControllersState_data();
    void lostDeviceTellsTheControllersState();
};

// Each row holds a code, a language id and the whole expected text, including every CRLF pair,
// trailing space and ideographic space (U+3000), so any change of wording or whitespace in the
// table fails the row.
void TestErrorMessages::exactText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("languageId");
    QTest::addColumn<QString>("expected");

    QTest::newRow("11 en") << 11 << 1033
                           << QStringLiteral("Unable to initiate the communication.\r\n\r\n"
                                             "  Check the connections of instrument and communication settings.\r\n"
                                             "  If this error occurs despite of correct settings and connections, \r\n"
                                             "  please contact the Quellmark office.");
    // The line about the USB cable begins with an ideographic space.
    QTest::newRow("12 en") << 12 << 1033
                           << QStringLiteral("Excessive retries occur when communicating.\r\n\r\n"
                                             "  Check the connections of instrument and communication settings.\r\n"
                                             "  If this error occurs despite of correct settings and connections, \r\n"
                                             "\u3000remove the USB cable and re-connect it after a while. \r\n"
                                             "  If the error can not be remedied by any solution, \r\n"
                                             "  please contact the Quellmark office.");
    // Here it is the line after the USB cable that begins with one.
    QTest::newRow("33 en") << 33 << 1033
                           << QStringLiteral("Timeout occurs when updating process.\r\n\r\n"
                                             "  Check the connections of instrument and communication settings.\r\n"
                                             "  If this error occurs despite of correct settings and connections, \r\n"
                                             "  remove the USB cable and re-connect it after a while. \r\n"
                                             "\u3000If the error can not be remedied by any solution, \r\n"
                                             "  please contact the Quellmark office.");
    // A Chinese (2052) or Korean (1042) language id still expects the English text: only Japanese
    // gets its own wording.
    QTest::newRow("21 en, Chinese system") << 21 << 2052
                                           << QStringLiteral("The filename of updating file is not correct.\r\n\r\n"
                                                             "  Select the updating file again.");
    QTest::newRow("99 en, Korean system")
        << 99 << 1042
        << QStringLiteral("Unknown error occurs.\r\n"
                          "  Quit this application, and confirm the following matters.\r\n"
                          "    Is your computer connected with the QZ system correctly?\r\n"
                          "    Is your QZ system started up in normal mode?\r\n"
                          "    Is your communication setting set correctly?\r\n"
                          "  Re-start the application after checkings.");
    // Japanese rows indent their lines with U+3000 where the English rows use two plain spaces.
    QTest::newRow("23 ja") << 23 << 1041
                           << QStringLiteral("更新用ファイルが開けません。\r\n\r\n"
                                             "\u3000更新用ファイルを選択しなおしてください。");
    QTest::newRow("15 ja") << 15 << 1041
                           << QStringLiteral("通信設定が正しくありません。\r\n\r\n"
                                             "\u3000機器間の接続、通信設定を確認してください。\r\n"
                                             "\u3000接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
                                             "\u3000一度USBケーブルを抜いてしばらく待った後に再挿入してください。\r\n"
                                             "\u3000改善されない場合は弊社サポートまでご連絡ください。");
    QTest::newRow("37 ja") << 37 << 1041
                           << QStringLiteral("ファームウェアのベリファイで異常が発生しました。\r\n\r\n"
                                             "\u3000機器間の接続、通信設定を確認してください。\r\n"
                                             "\u3000接続や設定が正しいにも関わらず何度もこのエラーが発生する場合は\r\n"
                                             "\u3000弊社サポートまでご連絡ください。");
    QTest::newRow("99 ja") << 99 << 1041
                           << QStringLiteral(
                                  "原因不明のエラーが発生しました。\r\n"
                                  "\u3000このアプリケーションをいったん終了し以下のことを確認してください。\r\n"
                                  "\u3000\u3000・パソコンとQZシステムが正しく接続されていますか？\r\n"
                                  "\u3000\u3000・QZシステムは通常モードで起動していますか？\r\n"
                                  "\u3000\u3000・通信設定は正しく設定されていますか？\r\n"
                                  "\u3000確認が済みましたら、再度アプリケーションを起動してください。");
}

void TestErrorMessages::exactText()
{
    QFETCH(int, code);
    QFETCH(int, languageId);
    QFETCH(QString, expected);
    // The int columns are narrowed to the quint8 code and quint16 language id that errorMessage
    // takes; every row's values fit these ranges.
    QCOMPARE(errorMessage(static_cast<quint8>(code), static_cast<quint16>(languageId)), expected);
}

void TestErrorMessages::everyListedCodeHasBothLanguages()
{
    // Runs over every code in kErrorCodes. QVERIFY2 puts the code's number in the failure text, so
    // a failing entry can be found.
    for (Error e : kErrorCodes) {
        const int code = qz::code(e);
        const QString en = errorMessage(static_cast<quint8>(code), 1033);
        const QString ja = errorMessage(static_cast<quint8>(code), 1041);
        QVERIFY2(!en.isEmpty() && !ja.isEmpty(), qPrintable(QString::number(code)));
        // The Japanese text is Japanese, the English one has no kana or kanji.
        QVERIFY2(ja.contains(QChar(0x3002)), qPrintable(QString::number(code)));  // 。
        QVERIFY2(!en.contains(QChar(0x3002)), qPrintable(QString::number(code)));
        // Every language that is not Japanese gets the English text.
        for (quint16 other :
             {quint16(0), quint16(1028), quint16(1042), quint16(2052), quint16(0x0811), quint16(0xFFFF)})
            QCOMPARE(errorMessage(static_cast<quint8>(code), other), en);
    }
}

void TestErrorMessages::unlistedCodesShowNothing_data()
{
    QTest::addColumn<int>("code");
    // These are codes outside the table: 0, gaps between listed codes such as 14, 16 and 24, and
    // values past the highest listed codes up to 255. The row name is the code itself.
    for (int code : {0, 1, 10, 14, 16, 20, 24, 29, 38, 98, 100, 126, 255})
        QTest::newRow(qPrintable(QString::number(code))) << code;
}

void TestErrorMessages::unlistedCodesShowNothing()
{
    QFETCH(int, code);
    QVERIFY(errorMessage(static_cast<quint8>(code), 1033).isEmpty());
    QVERIFY(errorMessage(static_cast<quint8>(code), 1041).isEmpty());

    // The session is built without startUp, because subShowError only needs the stored error code.
    VirtualPortPair pair;
    UpdateSession session(pair.tool(), 1033);
    QStringList shown;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& t) { shown << t; });
    // ErrorCode is set through the private state, and the cast makes a qz::Error from any number,
    // listed or not.
    inside(session).st.ErrorCode = static_cast<qz::Error>(code);
    session.subShowError();
    // An empty text must not lead to an empty message box: nothing at all is emitted.
    QCOMPARE(shown, QStringList());
    // subShowError leaves the code in place, so later steps can still read it.
    QCOMPARE(qz::code(session.state().ErrorCode), static_cast<quint8>(code));
}

void TestErrorMessages::initiateTextsOf11And30Differ()
{
    for (quint16 lang : {quint16(1033), quint16(1041)}) {
        const QString t11 = errorMessage(11, lang), t30 = errorMessage(30, lang);
        // section with 0, 0 takes the text before the first CRLF, that is the headline. Codes 11
        // and 30 must share it, yet differ in the advice below.
        QCOMPARE(t11.section(QStringLiteral("\r\n"), 0, 0), t30.section(QStringLiteral("\r\n"), 0, 0));
        QVERIFY(t11 != t30);
        // Only the advice of code 30 mentions the USB cable, in both languages.
        QVERIFY(!t11.contains(QStringLiteral("USB")));
        QVERIFY(t30.contains(QStringLiteral("USB")));
    }
}

// The second column is the language whose text the session must show: a Chinese or Korean session
// falls back to English.
void TestErrorMessages::subShowErrorShowsOnceInTheSessionLanguage_data()
{
    QTest::addColumn<int>("languageId");
    QTest::addColumn<int>("messageLanguage");
    QTest::newRow("Japanese") << 1041 << 1041;
    QTest::newRow("English") << 1033 << 1033;
    QTest::newRow("Chinese") << 2052 << 1033;
    QTest::newRow("Korean") << 1042 << 1033;
}

void TestErrorMessages::subShowErrorShowsOnceInTheSessionLanguage()
{
    QFETCH(int, languageId);
    QFETCH(int, messageLanguage);
    VirtualPortPair pair;
    UpdateSession session(pair.tool(), static_cast<quint16>(languageId));
    QStringList shown;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& t) { shown << t; });
    inside(session).st.ErrorCode = static_cast<qz::Error>(32);
    session.subShowError();
    // Exactly one emission is expected, equal to errorMessage for the message language. Two
    // emissions, or text in the wrong language, fail the row.
    QCOMPARE(shown, QStringList{errorMessage(32, static_cast<quint16>(messageLanguage))});
    QCOMPARE(qz::code(session.state().ErrorCode), quint8(32));  // showing does not clear the code
}

// An answer without its value: the message names the value, in the
// session's language, and says that nothing was changed.
void TestErrorMessages::incompleteAnswerNamesTheValue_data()
{
    // The detail byte chooses which value the code-42 text names. The expected text is built from
    // one template per language with %1 filled in.
    QTest::addColumn<int>("detail");
    QTest::addColumn<int>("languageId");
    QTest::addColumn<QString>("expected");
    const QString en = QStringLiteral("The controller's answer for %1 was incomplete.\r\n\r\n"
                                      "  Nothing has been changed; check the cable and try again.");
    const QString ja = QStringLiteral("QZシステムからの%1の応答が不完全でした。\r\n\r\n"
                                      "\u3000何も変更されていません。ケーブルを確認して、もう一度やり直してください。");
    // Detail 1 names the model name and 2 the serial number. Another number such as 4 is named
    // generically with its number, for example "item 4". Detail 0 names no value and uses a
    // general word.
    QTest::newRow("model name en") << 1 << 1033 << en.arg(QStringLiteral("the model name"));
    QTest::newRow("serial number en") << 2 << 1033 << en.arg(QStringLiteral("the serial number"));
    QTest::newRow("item 4 en") << 4 << 1033 << en.arg(QStringLiteral("item 4"));
    QTest::newRow("model name ja") << 1 << 1041 << ja.arg(QStringLiteral("製品型番"));
    QTest::newRow("serial number ja") << 2 << 1041 << ja.arg(QStringLiteral("シリアルナンバー"));
    QTest::newRow("item 4 ja") << 4 << 1041 << ja.arg(QStringLiteral("項目4"));
    QTest::newRow("no value named en") << 0 << 1033 << en.arg(QStringLiteral("a value"));
    QTest::newRow("no value named ja") << 0 << 1041 << ja.arg(QStringLiteral("パラメーター"));
}

void TestErrorMessages::incompleteAnswerNamesTheValue()
{
    QFETCH(int, detail);
    QFETCH(int, languageId);
    QFETCH(QString, expected);
    // The detail byte is passed as errorMessage's third argument. The session path stores it in
    // ErrorDetail, and both must produce the same string.
    QCOMPARE(errorMessage(42, static_cast<quint16>(languageId), static_cast<quint8>(detail)), expected);
    // the message box of step 2 says the same
    VirtualPortPair pair;
    UpdateSession session(pair.tool(), static_cast<quint16>(languageId));
    QStringList shown;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& t) { shown << t; });
    inside(session).st.ErrorCode = static_cast<qz::Error>(42);
    inside(session).st.ErrorDetail = static_cast<quint8>(detail);
    session.subShowError();
    QCOMPARE(shown, QStringList{expected});
    // every other code keeps its own text whatever the detail
    QCOMPARE(errorMessage(12, static_cast<quint16>(languageId), static_cast<quint8>(detail)),
             errorMessage(12, static_cast<quint16>(languageId)));
}

// Each row gives a LostState value, or 0 for an unset state, together with the phrase the text
// must contain, the single next step it must name and the phrases it must not contain.
void TestErrorMessages::lostDeviceTellsTheControllersState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("languageId");
    QTest::addColumn<QString>("said");      // the state, as the message says it
    QTest::addColumn<QString>("nextStep");  // the one thing to do
    QTest::addColumn<QStringList>("notSaid");
    // The three English state phrases are reused across rows: a state's own phrase is required in
    // its row and forbidden in the others, so no text can describe two states at once.
    const QString unchanged = QStringLiteral("Nothing on the QZ system has been changed.");
    const QString erased = QStringLiteral("the QZ system has no working firmware");
    const QString notWritten = QStringLiteral("have not all been written back yet");
    // Before the erase, the text must also not speak of a backup.
    QTest::newRow("before the erase") << int(LostState::Unchanged) << 1033 << unchanged << "click [Next] to try again"
                                      << QStringList{erased, notWritten, "backup"};
    QTest::newRow("after the erase") << int(LostState::Erased) << 1033 << erased << "run the restore command below"
                                     << QStringList{unchanged, notWritten};
    QTest::newRow("step 7") << int(LostState::ValuesNotWritten) << 1033 << notWritten
                            << "click [Next] to write them back" << QStringList{unchanged, erased};
    // Where the step did not say, the careful word: it may be erased.
    QTest::newRow("state unknown") << 0 << 1033 << erased << "run the restore command below"
                                   << QStringList{unchanged, notWritten};
    // The Japanese rows check short fragments. Their notSaid words, such as the word for erase,
    // must not appear at all in the unchanged and step-7 texts.
    QTest::newRow("before the erase ja") << int(LostState::Unchanged) << 1041
                                         << QStringLiteral("QZシステムは何も変更されていません。")
                                         << QStringLiteral("同じコマンドをもう一度実行")
                                         << QStringList{QStringLiteral("消去"), QStringLiteral("書き戻し")};
    QTest::newRow("after the erase ja") << int(LostState::Erased) << 1041
                                        << QStringLiteral("動作するファームウェアがありません")
                                        << QStringLiteral("下の復元コマンドを実行")
                                        << QStringList{QStringLiteral("変更されていません")};
    QTest::newRow("step 7 ja") << int(LostState::ValuesNotWritten) << 1041
                               << QStringLiteral("書き戻しが終わっていません")
                               << QStringLiteral("値を書き戻してください")
                               << QStringList{QStringLiteral("消去"), QStringLiteral("変更されていません")};
}

void TestErrorMessages::lostDeviceTellsTheControllersState()
{
    QFETCH(int, state);
    QFETCH(int, languageId);
    QFETCH(QString, said);
    QFETCH(QString, nextStep);
    QFETCH(QStringList, notSaid);
    // Code 46 takes the controller's state as its detail byte.
    const QString text = errorMessage(46, static_cast<quint16>(languageId), static_cast<quint8>(state));
    // What happened, the same whatever the state.
    const QString happened = languageId == 1041 ? QStringLiteral("QZシステムとの接続が切れました。")
                                                : QStringLiteral("The connection to the QZ system was lost");
    // The text must open with the same statement of the lost connection whatever the state, and
    // only then give the state-specific part.
    QVERIFY2(text.startsWith(happened), qPrintable(text));
    QVERIFY2(text.contains(said), qPrintable(text));
    QVERIFY2(text.contains(nextStep), qPrintable(text));
    // The failure text names the forbidden phrase together with the whole message.
    for (const QString& other : notSaid)
        QVERIFY2(!text.contains(other), qPrintable(other + QLatin1String(" in ") + text));
    // No %1 may be left unfilled, including for state 0.
    QVERIFY(!text.contains(QLatin1String("%1")));
    // The message box says the same.
    VirtualPortPair pair;
    UpdateSession session(pair.tool(), static_cast<quint16>(languageId));
    QStringList shown;
    QObject::connect(&session, &UpdateSession::messageRequested, &session, [&](const QString& t) { shown << t; });
    inside(session).st.ErrorCode = static_cast<qz::Error>(46);
    inside(session).st.ErrorDetail = static_cast<quint8>(state);
    session.subShowError();
    // The session's message box must show the same text as the direct lookup, so subShowError
    // passes ErrorDetail along with the code.
    QCOMPARE(shown, QStringList{text});
}

// The test runs without a GUI application object: only the event loop and signals are needed.
QTEST_GUILESS_MAIN(TestErrorMessages)
#include "tst_error_messages.moc"
