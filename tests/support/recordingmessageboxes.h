#pragma once

#include <functional>
#include <vector>

#include "messageboxes.h"

namespace velmora {

// Boxes for tests: records every box and answers at once. Answers queued with
// setNextAnswer() are used first, in order; after that an OK box is answered Ok, a Yes/No
// box No and a Yes/No/Cancel box Cancel.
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
