// The real message boxes and input box: icon, buttons, default button,
// hidden echo, and what each answer returns.
#include "window_test_support.h"

#include "ui/window_texts.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

using namespace windowtest;

namespace {

// Every test shares one QtPrompter. A test first schedules its answer with whenShown and then
// calls the prompter, because the prompter call blocks in the box's modal loop until the box
// closes.
class QtPrompterTest : public ::testing::Test {
protected:
    // A QApplication has to exist before any box is built; application() makes it once and keeps
    // it for the whole test program.
    static void SetUpTestSuite() { application(); }

    // Runs `answer` on the box once it is the active modal window.
    template <typename Box>
    void whenShown(std::function<void(Box&)> answer)
    {
        // A zero-delay single shot runs only once events are processed, which happens inside the
        // modal loop of the prompter call that follows. `answer` is copied into the lambda because
        // whenShown returns before the lambda runs.
        QTimer::singleShot(0, [answer] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
            // qobject_cast gives null when the active modal widget is not a Box, so a box of the
            // wrong kind fails the assertion instead of being answered.
            auto* box = qobject_cast<Box*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            answer(*box);
        });
    }

    ui::qt::QtPrompter prompter;
};

// confirm() (the critical icon) and ask() (the question icon): Yes is the
// default, Esc answers No.
TEST_F(QtPrompterTest, ConfirmAndAskHaveYesAsTheDefault)
{
    // A pointer to a member function lets one loop run the same checks on confirm and ask, each
    // paired with the icon it must show.
    const struct {
        bool (ui::qt::QtPrompter::*question)(const std::string&, const std::string&);
        QMessageBox::Icon icon;
    } kinds[] = {{&ui::qt::QtPrompter::confirm, QMessageBox::Critical},
                 {&ui::qt::QtPrompter::ask, QMessageBox::Question}};
    // Return presses the default button, so Return giving true shows that Yes is the default.
    // Escape must give false.
    const struct {
        int key;
        bool expected;
    } answers[] = {{Qt::Key_Return, true}, {Qt::Key_Escape, false}};
    for (const auto& kind : kinds) {
        for (const auto& a : answers) {
            // Capturing by reference is enough here: the lambda runs during the prompter call
            // below, in the same iteration, while `kind` and `a` still refer to the current
            // entries.
            whenShown<QMessageBox>([&](QMessageBox& box) {
                EXPECT_EQ(box.icon(), kind.icon);
                EXPECT_EQ(box.windowTitle(), QStringLiteral("Borrado de Histórico"));
                EXPECT_EQ(box.text(), QStringLiteral("Esta seguro de Borrar el Histórico"));
                ASSERT_EQ(box.buttons().size(), 2);
                ASSERT_NE(box.defaultButton(), nullptr);
                EXPECT_EQ(box.defaultButton()->text(), QStringLiteral("&Sí"));
                QTest::keyClick(&box, static_cast<Qt::Key>(a.key));
            });
            // Blocks until the scheduled lambda has pressed a key and the box has closed.
            EXPECT_EQ((prompter.*kind.question)("Esta seguro de Borrar el Histórico", "Borrado de Histórico"),
                      a.expected);
        }
    }
}

// No is the default here, so Return gives false, the same as Escape. Only clicking Sí gives true.
TEST_F(QtPrompterTest, ConfirmDefaultNoIsAWarningThatOnlyAnExplicitYesAccepts)
{
    const struct {
        int key;  // 0: click Sí
        bool expected;
    } answers[] = {{Qt::Key_Return, false}, {Qt::Key_Escape, false}, {0, true}};
    for (const auto& a : answers) {
        whenShown<QMessageBox>([&](QMessageBox& box) {
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Título"));
            ASSERT_EQ(box.buttons().size(), 2);
            ASSERT_NE(box.defaultButton(), nullptr);
            EXPECT_EQ(box.defaultButton()->text(), QStringLiteral("&No"));
            // A key of 0 stands for the click case, which has no key to press.
            if (a.key) {
                QTest::keyClick(&box, static_cast<Qt::Key>(a.key));
            } else {
                // Finds Sí by its caption, access-key mark included, and clicks it directly.
                for (QAbstractButton* button : box.buttons()) {
                    if (button->text() == QStringLiteral("&Sí"))
                        button->click();
                }
            }
        });
        // `<< a.key` labels a failure with the key that was sent, 0 for the click.
        EXPECT_EQ(prompter.confirmDefaultNo("¿Seguro?", "Título"), a.expected) << a.key;
    }
}

TEST_F(QtPrompterTest, MessageIsAPlainNoticeWithTheApplicationsTitle)
{
    // message() returns nothing, so the test checks only the box's look and that Return closes its
    // single button.
    whenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box.windowTitle(), ui::kApplicationTitle);
        EXPECT_EQ(box.text(), QStringLiteral("Borrado completo"));
        EXPECT_EQ(box.buttons().size(), 1);
        QTest::keyClick(&box, Qt::Key_Return);
    });
    prompter.message("Borrado completo");
}

// There are three cases: a typed and accepted text, an empty and accepted text (which gives ""),
// and a typed but rejected text (which gives nullopt). This tells an empty answer apart from a
// cancel.
TEST_F(QtPrompterTest, PasswordBoxHidesWhatIsTypedAndTellsCancelFromEmpty)
{
    const struct {
        const char* typed;
        bool ok;
        std::optional<std::string> expected;
    } answers[] = {{"QUIMERA", true, "QUIMERA"}, {"", true, ""}, {"QUIMERA", false, std::nullopt}};
    for (const auto& a : answers) {
        whenShown<QInputDialog>([&](QInputDialog& box) {
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Introduzca clave borrado"));
            EXPECT_EQ(box.labelText(), QStringLiteral("Clave para borrado de datos y paso a histórico:"));
            EXPECT_EQ(box.textEchoMode(), QLineEdit::Password);
            // The entry must open empty every time, even after an earlier iteration typed
            // "QUIMERA".
            EXPECT_TRUE(box.textValue().isEmpty());
            // Types into the dialog's real line edit, so the Password echo mode applies to the
            // typing.
            auto* entry = box.findChild<QLineEdit*>();
            ASSERT_NE(entry, nullptr);
            QTest::keyClicks(entry, QString::fromUtf8(a.typed));
            if (a.ok)
                box.accept();
            else
                box.reject();
        });
        const std::optional<std::string> got = prompter.askPassword("Clave para borrado de datos y paso a histórico:",
                                                                  "Introduzca clave borrado");
        // Compares presence first, then compares contents only when both sides hold a value.
        EXPECT_EQ(got.has_value(), a.expected.has_value()) << a.typed;
        if (got && a.expected) {
            EXPECT_EQ(*got, *a.expected);
        }
    }
}

}  // namespace
