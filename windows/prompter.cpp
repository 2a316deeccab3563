/*
 * Implements the two prompters. QtPrompter builds each box as a local modal dialog with Spanish
 * button labels, runs it with exec() and reads back how it closed. ScriptedPrompter shows nothing:
 * it appends each request to shown through record and answers from its queues.
 */
#include "windows/prompter.h"

#include "windows/look.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace windows {

namespace {

// The boxes belong to the window the user is working in, so they centre on
// it and keep it blocked while they are open.
QWidget* ownerWindow()
{
    // The active modal widget comes first, so a box opened from inside another dialog stacks on
    // that dialog. With neither a modal widget nor an active window, the box has no parent.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

}  // namespace

void QtPrompter::message(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::NoButton, ownerWindow());
    QPushButton* ok = box.addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

bool QtPrompter::confirm(const QString& text, const QString& title)
{
    // The result comes from comparing clickedButton with yes, so leaving through the escape button
    // counts as No.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, ownerWindow());
    QPushButton* yes = box.addButton(QStringLiteral("&Sí"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

bool QtPrompter::confirmDefaultNo(const QString& text, const QString& title)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, ownerWindow());
    QPushButton* yes = box.addButton(QStringLiteral("&Sí"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

std::optional<QString> QtPrompter::askPassword(const QString& prompt, const QString& title)
{
    QInputDialog box(ownerWindow());
    box.setWindowTitle(title);
    box.setLabelText(prompt);
    box.setInputMode(QInputDialog::TextInput);
    box.setTextEchoMode(QLineEdit::Password);
    // The entry starts empty on every call, and its text is returned only when the dialog is
    // accepted.
    box.setTextValue(QString());
    box.setOkButtonText(QStringLiteral("Aceptar"));
    box.setCancelButtonText(QStringLiteral("Cancelar"));
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}

std::vector<QString> ScriptedPrompter::messages() const
{
    std::vector<QString> texts;
    for (const Shown& box : shown) {
        if (box.kind == Kind::Message)
            texts.push_back(box.text);
    }
    return texts;
}

void ScriptedPrompter::record(const Shown& box)
{
    shown.push_back(box);
    // The box is stored before onShow runs, so the callback finds it as the last element of shown.
    if (onShow)
        onShow(box);
}

void ScriptedPrompter::message(const QString& text)
{
    record({Kind::Message, text, {}});
}

std::vector<ScriptedPrompter::Shown> ScriptedPrompter::shownOf(Kind kind) const
{
    std::vector<Shown> boxes;
    for (const Shown& box : shown) {
        if (box.kind == kind)
            boxes.push_back(box);
    }
    return boxes;
}

bool ScriptedPrompter::confirm(const QString& text, const QString& title)
{
    record({Kind::Confirm, text, title});
    return answer();
}

bool ScriptedPrompter::confirmDefaultNo(const QString& text, const QString& title)
{
    record({Kind::ConfirmDefaultNo, text, title});
    return answer();
}

bool ScriptedPrompter::answer()
{
    // Both kinds of question share this queue in call order. With answers {true, false}, a confirm
    // followed by a confirmDefaultNo gets Yes, then No; a third question gets No and raises
    // unanswered.
    if (confirmAnswers.empty()) {
        ++unanswered;
        return false;
    }
    const bool yes = confirmAnswers.front();
    confirmAnswers.pop_front();
    return yes;
}

// The box is recorded before the queue is checked, so an unanswered input box still appears in
// shown. A nullopt entry is a scripted Cancel and, unlike an empty queue, leaves unanswered
// unchanged.
std::optional<QString> ScriptedPrompter::askPassword(const QString& prompt, const QString& title)
{
    record({Kind::Password, prompt, title});
    if (passwordAnswers.empty()) {
        ++unanswered;
        return std::nullopt;
    }
    const std::optional<QString> answer = passwordAnswers.front();
    passwordAnswers.pop_front();
    if (!answer)
        return std::nullopt;
    return *answer;
}

}  // namespace windows
