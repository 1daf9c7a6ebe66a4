// The program shell both programs share: the report of an error that ends
// the program, and the program icon from the resource file.

#include "program_shell.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

class TestProgramShell : public QObject {
    Q_OBJECT

private slots:
    void startRoutineErrorEndsWithBoxAndCode1_data();
    void startRoutineErrorEndsWithBoxAndCode1();
    void startRoutineCodePassesThrough();
    void programIconFromTheResources();
};

void TestProgramShell::startRoutineErrorEndsWithBoxAndCode1_data()
{
    // true throws a std::runtime_error, whose own text the box must show; false throws an int,
    // which carries no text.
    QTest::addColumn<bool>("standard");
    QTest::addColumn<QString>("message");
    QTest::newRow("std::exception") << true << QStringLiteral("Tovanel.Ini に書き込めません");
    QTest::newRow("unknown") << false << QStringLiteral("Unknown error");
}

void TestProgramShell::startRoutineErrorEndsWithBoxAndCode1()
{
    QFETCH(bool, standard);
    QFETCH(QString, message);
    QString title, text;
    QTimer poll;
    // The box blocks inside runProgram(), so a timer served by the box's own event loop reads its
    // texts and accepts it. Without this the test would hang.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    poll.start(10);
    const int code = tovanel::ui::runProgram([standard]() -> int {
        if (standard)
            throw std::runtime_error("Tovanel.Ini に書き込めません");
        throw 7;
    });
    QCOMPARE(code, 1);
    // The title stays empty when no box was seen, so this also proves that one appeared.
    QCOMPARE(title, QStringLiteral("アプリケーション エラー"));
    // The thrown text is a narrow string with Japanese characters, so a wrong decoding on its way
    // to the box fails here.
    QCOMPARE(text, message);
}

void TestProgramShell::startRoutineCodePassesThrough()
{
    QCOMPARE(tovanel::ui::runProgram([] { return 0; }), 0);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestProgramShell::programIconFromTheResources()
{
    const QPixmap icon = tovanel::ui::programIcon();
    // A pixmap that failed to load is 0 × 0.
    QCOMPARE(icon.size(), QSize(32, 32));
}

QTEST_MAIN(TestProgramShell)
#include "tst_program_shell.moc"
