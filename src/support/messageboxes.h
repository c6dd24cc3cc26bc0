#pragma once

// Every modal message box of the program goes through one service, so tests can answer the
// boxes without anyone clicking and check exactly what was shown.

#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace velmora {

enum class BoxIcon { None, Information, Question, Warning, Error };
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

struct MessageBox {
    QString text;  // plain text; lines are separated by '\n'
    QString title;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the box modally and returns once the user has closed it.
    virtual BoxAnswer show(const MessageBox& box) = 0;
};

// The real boxes, over QMessageBox. Texts are always shown as plain text, so a description
// that happens to look like markup (a file name with "<", say) is shown as it is.
class QtMessageBoxes final : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : m_parent(parent) {}
    // The window the boxes are modal to; null centres them on the screen.
    void setParent(QWidget* parent) { m_parent = parent; }
    BoxAnswer show(const MessageBox& box) override;

private:
    QWidget* m_parent = nullptr;
};

// Boxes for tests: records every box and answers at once. Answers queued with
// setNextAnswer() are used first, in order; after that an OK box is answered Ok and a
// Yes/No box No.
class RecordingMessageBoxes final : public MessageBoxes {
public:
    BoxAnswer show(const MessageBox& box) override;

    void setNextAnswer(BoxAnswer answer) { m_answers.push_back(answer); }
    // Runs while a box is "open", before it is answered: lets a test do what a user or a
    // timer could do under a modal box.
    void setWhileOpen(std::function<void(const MessageBox&)> action) {
        m_whileOpen = std::move(action);
    }

    const std::vector<MessageBox>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }

private:
    std::vector<MessageBox> m_shown;
    std::vector<BoxAnswer> m_answers;
    std::function<void(const MessageBox&)> m_whileOpen;
};

}  // namespace velmora
