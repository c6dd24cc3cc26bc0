#include "recordingmessageboxes.h"

namespace velmora {

BoxAnswer RecordingMessageBoxes::show(const MessageBox& box) {
    m_shown.push_back(box);
    if (m_whileOpen)
        m_whileOpen(box);
    if (!m_answers.empty()) {
        const BoxAnswer answer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return answer;
    }
    switch (box.buttons) {
        case BoxButtons::YesNo:
            return BoxAnswer::No;
        case BoxButtons::YesNoCancel:
            return BoxAnswer::Cancel;
        case BoxButtons::Ok:
            break;
    }
    return BoxAnswer::Ok;
}

}  // namespace velmora
