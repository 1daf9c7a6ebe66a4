// The About box on the offscreen platform.

#include "about_box.h"
#include "program_shell.h"
#include "tovconf_fixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

// Checks the About dialog twice over: first its fixed texts, icon and read-only memo, then how it
// is placed and closed. Each test builds its own box and finds the child widgets by object name,
// so renaming one makes the lookup return null. The second test runs the real modal loop, with its
// checks queued beforehand through whenShown.
class TestAboutBox : public QObject {
    Q_OBJECT

private slots:
    void showsItsTexts();
    void centredAtEveryShowingAndClosedOnlyByItsButtons();
};

void TestAboutBox::showsItsTexts()
{
    settings::TAboutBox about;
    QCOMPARE(about.windowTitle(), QStringLiteral("バージョン情報"));
    QCOMPARE(about.size(), QSize(413, 295));
    auto label = [&](const char *name) { return about.findChild<QLabel *>(QLatin1StringView(name)); };
    QCOMPARE(label("ProductName")->text(), QStringLiteral("Product Name : Tovanel"));
    QCOMPARE(label("Version")->text(), QStringLiteral("Version : 1.02"));
    QVERIFY(!label("Copyright")->text().isEmpty());
    QVERIFY(!label("Label1")->text().isEmpty());

    const QImage icon = label("ProgramIcon")->pixmap().toImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    // QImage equality also depends on the pixel format, so both sides are converted to the same
    // one first.
    QCOMPARE(icon.convertToFormat(QImage::Format_ARGB32),
             tovanel::ui::programIcon().toImage().convertToFormat(QImage::Format_ARGB32));

    auto *memo = about.findChild<QTextEdit *>(QStringLiteral("Memo1"));
    const QStringList lines{QStringLiteral("  設定後、Tovanel.exeをスタートアップに入れ"),
                            QStringLiteral("てください。 なお、説明をよく読み、勘違い"),
                            QStringLiteral("のないように、設定してください。質問、要望"),
                            QStringLiteral("は、作者まで電子メールでお願いします。")};
    QCOMPARE(memo->toPlainText(), lines.join(u'\n'));

    // Read-only: the text can be selected but not changed.
    about.show();
    memo->setFocus();
    QTest::keyClicks(memo, "xyz");
    QTest::keyClick(memo, Qt::Key_Backspace);
    QCOMPARE(memo->toPlainText(), lines.join(u'\n'));
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    // selectedText() puts U+2029 where toPlainText() has a newline; only the lengths are compared.
    QCOMPARE(memo->textCursor().selectedText().size(), lines.join(QChar::ParagraphSeparator).size());
}

void TestAboutBox::centredAtEveryShowingAndClosedOnlyByItsButtons()
{
    settings::TAboutBox about;
    const QSize screen = QGuiApplication::primaryScreen()->size();
    auto *ok = about.findChild<QPushButton *>(QStringLiteral("Button1"));
    QVERIFY(!ok->autoDefault());

    for (int showing = 0; showing < 2; ++showing) {
        // Moved off centre before each exec(), so a position left from the previous showing cannot
        // pass.
        about.move(3, 5);
        tovconftest::whenShown(&about, [&] {
            const QRect frame = about.frameGeometry();
            // Integer division: a frame 413 wide on a screen 800 wide belongs at x = 193.
            QCOMPARE(frame.topLeft(), QPoint((screen.width() - frame.width()) / 2,
                                             (screen.height() - frame.height()) / 2));
            // Escape would normally reject a QDialog, so each key goes to both the button and the
            // dialog itself.
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(ok, key);
                QTest::keyClick(&about, key);
            }
            QVERIFY(about.isVisible());
            if (showing == 0)
                QTest::mouseClick(ok, Qt::LeftButton);
            else
                about.close();
        });
        // The button ends exec() with 1, closing the window with 2, not QDialog's usual 0.
        QCOMPARE(about.exec(), showing == 0 ? 1 : 2);
    }
}

QTEST_MAIN(TestAboutBox)
#include "tst_about_box.moc"
