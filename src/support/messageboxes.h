#pragma once

// Every modal message box of the program goes through one service, so tests can answer the
// boxes without anyone clicking and check exactly what was shown.

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace velmora {

enum class BoxIcon { None, Information, Question, Warning, Error };
enum class BoxButtons { Ok, YesNo, YesNoCancel };
enum class BoxAnswer { Ok, Yes, No, Cancel };

// Lets the one who asked close a box still on show when its question no longer matters (the
// rip it would stop has ended): the box closes as Escape closes it, with the safe answer.
// The boxes hand it the way to close the box while it is up; a box not yet shown, or gone,
// closes nothing, but it is still closed(): a box shown afterwards with it returns at once.
class BoxCloser {
public:
    void close() {
        m_closed = true;
        if (m_close)
            m_close();
    }
    bool closed() const { return m_closed; }
    // For the boxes: how to close the box on show; empty once it is gone.
    void setClose(std::function<void()> close) { m_close = std::move(close); }

private:
    std::function<void()> m_close;
    bool m_closed = false;
};

// The answer of a box closed without a button (Escape, the window manager's close): the safe
// one, No, or Cancel where there is one.
inline BoxAnswer SafeAnswer(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::YesNo:
            return BoxAnswer::No;
        case BoxButtons::YesNoCancel:
            return BoxAnswer::Cancel;
        case BoxButtons::Ok:
            break;
    }
    return BoxAnswer::Ok;
}

struct MessageBox {
    QString text;  // plain text; lines are separated by '\n'
    QString title;
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
    // A button of its own beside the others ("Show log") that runs `action` and leaves the
    // box open; none when the text is empty. A test's boxes call the action as a click would.
    QString actionText = QString();
    std::function<void()> action = nullptr;
    // A folder the box offers to open: an "Open folder" button beside the others, which
    // opens it with MessageBoxes::openFolder and closes the box as OK does; none when empty.
    QString folder = QString();
    // Set by the one who asks, to close the box from outside while it is up; none when null.
    std::shared_ptr<BoxCloser> closer = nullptr;
};

// Opens a folder with the desktop's own program; false when nothing took it.
using FolderOpenFunction = std::function<bool(const QString& folder)>;

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the box modally and returns once the user has closed it.
    virtual BoxAnswer show(const MessageBox& box) = 0;
    // Opens `folder` with the desktop's file manager; what a box's "Open folder" does. A
    // desktop with no program for folders is told in a box of these that names the folder.
    virtual void openFolder(const QString& folder);
    // What opens a folder (the desktop's file manager unless set): tests put a stand-in there.
    void setFolderOpener(FolderOpenFunction open) { m_open = std::move(open); }

protected:
    // Boxes are shown on the window's thread. Asked for on another (the rip job's), `box` is
    // handed to this object's show() there, the asking thread waits, and this returns true
    // with the answer; on the window's thread it returns false and the caller shows the box.
    bool handedToWindowThread(const MessageBox& box, BoxAnswer* answer);

private:
    FolderOpenFunction m_open;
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

// The box that says no program opened `folder`, naming its path.
MessageBox FolderNotOpenedBox(const QString& folder);
// Opens `folder` with `open` (the desktop's file manager when empty); when nothing took it,
// says so in one of `boxes` that names the folder. Whether it was opened.
bool OpenFolderOrTell(MessageBoxes& boxes, const QString& folder,
                      const FolderOpenFunction& open = nullptr);

}  // namespace velmora
