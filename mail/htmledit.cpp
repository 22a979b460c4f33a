/*
 * Adds mouse handling for pictures to the letter editor. A left press either hits a handle of the
 * selected picture's frame (handleAt) and starts a resize, or hits a picture (every image fragment
 * is tested against ImageRect), selects it and arms a move. The move and release events then work
 * by drag_: resizeTo rewrites the picture's char format as one undo step, and moveImageTo removes
 * the picture and inserts it at the drop point. ImageRect gives the drawn rectangle from either a
 * float frame or the line layout, and it serves hit tests, handles and the frame that paintEvent
 * draws. Every picture change ends in relayout.
 */
#include "htmledit.h"

#include "insertimageform.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

namespace {

// The picture at a document position (the character after it), or null.
QTextCursor imageAt(QTextDocument *doc, int position)
{
    // characterCount() counts the closing paragraph separator, so the last real character is at
    // characterCount() - 2; for the text "ab" the count is 3 and only positions 0 and 1 pass.
    if (position < 0 || position >= doc->characterCount() - 1)
        return {};
    QTextCursor c(doc);
    c.setPosition(position);
    c.setPosition(position + 1, QTextCursor::KeepAnchor);
    // Both tests are needed: the object replacement character alone does not prove a picture,
    // because other objects use it too.
    if (c.selectedText() != QString(QChar::ObjectReplacementCharacter) || !c.charFormat().isImageFormat())
        return {};
    return c;
}

// The picture's format as its fragment holds it: a cursor's drops the
// object index that ties a floating picture to its frame.
QTextImageFormat fragmentFormat(QTextDocument *doc, int position)
{
    // Walks the fragments of the position's block. The first fragment whose range holds the
    // position gives the format; an invalid format is returned when none does.
    const QTextBlock block = doc->findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().contains(position))
            return it.fragment().charFormat().toImageFormat();
    return {};
}

// The sides a frame handle moves.
enum { SideLeft = 1, SideRight = 2, SideTop = 4, SideBottom = 8 };
// Handles are drawn 2 * 3 + 1 = 7 pixels wide, centred on the handle point.
constexpr qreal HandleHalf = 3;   // a handle is a 7-pixel square
// A point within 5 pixels of a handle centre on both axes (an 11 by 11 square) takes it, a little
// more than the drawn square.
constexpr qreal HandleReach = 5;  // how near the mouse takes a handle

// The four corners and the four side middles, each with the sides it moves; handleAt returns the
// first hit in this order.
QList<QPair<QPointF, int>> handles(const QRectF &r)
{
    const qreal cx = r.center().x(), cy = r.center().y();
    return {{r.topLeft(), SideLeft | SideTop},         {QPointF(cx, r.top()), SideTop},
            {r.topRight(), SideRight | SideTop},       {QPointF(r.right(), cy), SideRight},
            {r.bottomRight(), SideRight | SideBottom}, {QPointF(cx, r.bottom()), SideBottom},
            {r.bottomLeft(), SideLeft | SideBottom},   {QPointF(r.left(), cy), SideLeft}};
}

}  // namespace

THtmlEdit::THtmlEdit(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(true);
    // Without mouse tracking, mouseMoveEvent would come only while a button is held, and
    // showPointer could not change the pointer over the handles.
    viewport()->setMouseTracking(true);
    // Both signals lead to selectionMoved; it compares with imageShown_, so a double call does
    // nothing.
    connect(this, &QTextEdit::selectionChanged, this, [this] { selectionMoved(); });
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { selectionMoved(); });
}

QTextCursor THtmlEdit::SelectedImage() const
{
    const QTextCursor c = textCursor();
    // Only a selection of exactly one character can be a picture.
    if (!c.hasSelection() || c.selectionEnd() - c.selectionStart() != 1)
        return {};
    return imageAt(document(), c.selectionStart());
}

bool THtmlEdit::DeleteSelectedImage()
{
    QTextCursor c = SelectedImage();
    if (c.isNull())
        return false;
    c.removeSelectedText();
    // Puts the caret where the picture was; this triggers selectionMoved, which emits
    // imageUnselected.
    setTextCursor(c);
    return true;
}

void THtmlEdit::InsertImage(const QString &path, const QString &altText, int alignment, int width, int height)
{
    QTextImageFormat f;
    f.setName(path);
    if (!altText.isEmpty())
        f.setProperty(QTextFormat::ImageAltText, altText);
    // The size is set only when both sides are given; otherwise the picture keeps its natural
    // size, which ImageRect reads from the resource.
    if (width > 0 && height > 0) {
        f.setWidth(width);
        f.setHeight(height);
    }
    switch (alignment) {
    case TInsertImageForm::AlignTop:
        f.setVerticalAlignment(QTextCharFormat::AlignTop);
        break;
    case TInsertImageForm::AlignMiddle:
        f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        break;
    case TInsertImageForm::AlignBottom:
        f.setVerticalAlignment(QTextCharFormat::AlignBottom);
        break;
    default:
        break;
    }
    QTextCursor c = textCursor();
    // Left and right become pictures that float in a frame beside the paragraph; top, middle and
    // bottom stay in the line with a vertical alignment.
    if (alignment == TInsertImageForm::AlignRight)
        c.insertImage(f, QTextFrameFormat::FloatRight);
    else if (alignment == TInsertImageForm::AlignLeft)
        c.insertImage(f, QTextFrameFormat::FloatLeft);
    else
        c.insertImage(f);
    setTextCursor(c);
    relayout();
}

void THtmlEdit::relayout()
{
    // The text beside a picture at the side of its paragraph is laid out
    // again only when it is marked as changed itself; without this it stays
    // where it was (or unpainted) until the next key.
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

QRectF THtmlEdit::ImageRect(int position) const
{
    const QTextCursor img = imageAt(document(), position);
    if (img.isNull())
        return {};
    const QTextBlock block = document()->findBlock(position);
    const QTextImageFormat f = fragmentFormat(document(), position);
    // A side missing from the format is derived from the picture's own aspect. Example: format
    // width 200, no height, image 400x300 gives height 300 * 200 / 400 = 150. A picture that does
    // not load counts as 16x16.
    QSizeF size(f.width(), f.height());
    if (size.width() <= 0 || size.height() <= 0) {
        const QImage i = document()->resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
        const QSizeF own = i.isNull() ? QSizeF(16, 16) : QSizeF(i.size());
        if (size.width() <= 0 && size.height() <= 0)
            size = own;
        else if (size.width() <= 0)
            size.setWidth(own.height() > 0 ? own.width() * size.height() / own.height() : own.width());
        else
            size.setHeight(own.width() > 0 ? own.height() * size.width() / own.width() : own.height());
    }
    QRectF r;
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    // Only the fragment's format keeps the object index that objectForFormat needs to find the
    // float frame.
    if (auto *frame = qobject_cast<QTextFrame *>(document()->objectForFormat(f))) {
        // A picture that floats at a side of its paragraph.
        r = layout->frameBoundingRect(frame);
    } else {
        const QTextLayout *tl = block.layout();
        const int rel = position - block.position();
        const QTextLine line = tl ? tl->lineForTextPosition(rel) : QTextLine();
        if (!line.isValid())
            return {};
        const QPointF origin = tl->position();
        const qreal x = line.cursorToX(rel);
        // An inline picture stands on the line's baseline, so its top is line.y() + ascent() -
        // height.
        r = QRectF(origin + QPointF(x, line.y() + line.ascent() - size.height()), size);
    }
    // From document to widget coordinates.
    return r.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

int THtmlEdit::handleAt(const QPointF &p) const
{
    const QTextCursor img = SelectedImage();
    if (img.isNull())
        return 0;
    const QRectF r = ImageRect(img.selectionStart());
    if (r.isEmpty())
        return 0;
    for (const auto &[at, sides] : handles(r))
        if (qAbs(p.x() - at.x()) <= HandleReach && qAbs(p.y() - at.y()) <= HandleReach)
            return sides;
    return 0;
}

void THtmlEdit::showPointer(const QPointF &p)
{
    const int h = handleAt(p);
    if (h) {
        Qt::CursorShape shape = Qt::SizeFDiagCursor;
        if (h == (SideRight | SideTop) || h == (SideLeft | SideBottom))
            shape = Qt::SizeBDiagCursor;
        else if (h == SideLeft || h == SideRight)
            shape = Qt::SizeHorCursor;
        else if (h == SideTop || h == SideBottom)
            shape = Qt::SizeVerCursor;
        viewport()->setCursor(shape);
        pointerSet_ = true;
    } else if (pointerSet_) {
        viewport()->setCursor(isReadOnly() ? Qt::ArrowCursor : Qt::IBeamCursor);
        pointerSet_ = false;
    }
}

void THtmlEdit::resizeTo(const QPointF &p)
{
    // The new size is the size at the press plus the whole mouse offset, so rounding does not add
    // up over many moves. Example: start width 200 and mouse +35 gives 235 with the right handle
    // and 165 with the left.
    const QPointF d = p - dragStart_;
    qreal w = startSize_.width(), h = startSize_.height();
    if (handle_ & SideRight)
        w += d.x();
    else if (handle_ & SideLeft)
        w -= d.x();
    if (handle_ & SideBottom)
        h += d.y();
    else if (handle_ & SideTop)
        h -= d.y();
    // Clamped to 30..1000: dragging a side down to 10 gives 30.
    const int width = qBound(MinImageSide, qRound(w), MaxImageSide);
    const int height = qBound(MinImageSide, qRound(h), MaxImageSide);
    QTextImageFormat f = fragmentFormat(document(), dragImage_);
    // An unchanged size writes nothing, so sub-pixel moves add no empty undo steps.
    if (!f.isValid() || (qRound(f.width()) == width && qRound(f.height()) == height))
        return;
    f.setWidth(width);
    f.setHeight(height);
    QTextCursor c = imageAt(document(), dragImage_);
    if (c.isNull())
        return;
    // The whole drag is one step to undo.
    if (resized_)
        c.joinPreviousEditBlock();
    else
        c.beginEditBlock();
    c.setCharFormat(f);
    c.endEditBlock();
    resized_ = true;
    relayout();
}

bool THtmlEdit::moveImageTo(const QPointF &p)
{
    int to = cursorForPosition(p.toPoint()).position();
    QTextCursor c = imageAt(document(), dragImage_);
    // Dropping the picture on its own place or just after it would leave it where it is.
    if (c.isNull() || to == dragImage_ || to == dragImage_ + 1)
        return false;
    QTextImageFormat f = fragmentFormat(document(), dragImage_);
    QTextFrameFormat::Position place = QTextFrameFormat::InFlow;
    // Keeps the picture floating on the same side after the move.
    if (auto *frame = qobject_cast<QTextFrame *>(document()->objectForFormat(f)))
        place = frame->frameFormat().position();
    // Drops the index of the old frame; insertImage gives the reinserted picture its own frame.
    f.setObjectIndex(-1);
    c.beginEditBlock();
    c.removeSelectedText();
    // Removing the picture shifts later positions down by one. Example: a picture at 5 dropped at
    // 9 is inserted at 8.
    if (to > dragImage_)
        --to;
    c.setPosition(to);
    if (place == QTextFrameFormat::InFlow)
        c.insertImage(f);
    else
        c.insertImage(f, place);
    c.endEditBlock();
    relayout();
    // insertImage leaves the cursor after the picture, so the picture is at position() - 1;
    // selecting it keeps it framed.
    const QTextCursor moved = imageAt(document(), c.position() - 1);
    if (!moved.isNull())
        setTextCursor(moved);
    return true;
}

void THtmlEdit::mousePressEvent(QMouseEvent *e)
{
    drag_ = NoDrag;
    // A Shift click goes to QTextEdit, so it still extends the selection.
    if (e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier)) {
        const QPointF p = e->position();
        // A handle of the selected picture's frame resizes it.
        if (const int h = handleAt(p)) {
            drag_ = Resizing;
            handle_ = h;
            dragImage_ = SelectedImage().selectionStart();
            dragStart_ = p;
            // Starts from the drawn size, so a picture with no size in its format still resizes
            // from what is shown.
            startSize_ = ImageRect(dragImage_).size();
            resized_ = false;
            e->accept();
            return;
        }
        // A click on a picture selects the picture; dragging it on moves it.
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                if (!frag.isValid() || !frag.charFormat().isImageFormat())
                    continue;
                // Every position of the fragment is tried, because adjacent pictures with the same
                // format can share one fragment.
                for (int pos = frag.position(); pos < frag.position() + frag.length(); ++pos)
                    if (ImageRect(pos).contains(p)) {
                        setTextCursor(imageAt(document(), pos));
                        drag_ = PendingMove;
                        dragImage_ = pos;
                        dragStart_ = p;
                        e->accept();
                        return;
                    }
            }
    }
    QTextEdit::mousePressEvent(e);
}

void THtmlEdit::mouseMoveEvent(QMouseEvent *e)
{
    const QPointF p = e->position();
    switch (drag_) {
    case Resizing:
        resizeTo(p);
        e->accept();
        return;
    case PendingMove:
        // Below the platform drag distance the press stays a click: on release the picture is
        // selected and nothing moves.
        if ((p - dragStart_).manhattanLength() < QApplication::startDragDistance()) {
            e->accept();
            return;
        }
        drag_ = Moving;
        viewport()->setCursor(Qt::DragMoveCursor);
        // pointerSet_ makes showPointer restore the normal pointer after the release.
        pointerSet_ = true;
        [[fallthrough]];
    // Nothing moves during the drag; moveImageTo runs once, on release.
    case Moving:
        e->accept();
        return;
    case NoDrag:
        break;
    }
    QTextEdit::mouseMoveEvent(e);
    // The pointer is changed only when no button is held, so text selection drags keep the
    // editor's own pointer.
    if (!(e->buttons() & Qt::LeftButton))
        showPointer(p);
}

void THtmlEdit::mouseReleaseEvent(QMouseEvent *e)
{
    // A release after PendingMove only ends the click; the picture stays selected.
    const Drag was = drag_;
    drag_ = NoDrag;
    if (was == NoDrag) {
        QTextEdit::mouseReleaseEvent(e);
        return;
    }
    if (was == Resizing)
        resizeTo(e->position());
    else if (was == Moving)
        moveImageTo(e->position());
    // Sets the pointer for where the mouse ends: a handle shape, or back to the usual one.
    showPointer(e->position());
    e->accept();
}

QVariant THtmlEdit::loadResource(int type, const QUrl &name)
{
    // Pictures of a letter are local files named by their path.
    if (type == QTextDocument::ImageResource) {
        // Accepts both a file URL and a plain path.
        const QString path = name.isLocalFile() ? name.toLocalFile() : name.toString();
        if (QFileInfo(path).isFile()) {
            const QImage i(path);
            if (!i.isNull())
                return i;
        }
        // A missing or unreadable file gives an empty value, without falling back to QTextEdit's
        // loading.
        return QVariant();
    }
    return QTextEdit::loadResource(type, name);
}

void THtmlEdit::paintEvent(QPaintEvent *e)
{
    // The editor paints first, so the frame and handles are drawn over the picture.
    QTextEdit::paintEvent(e);
    const QTextCursor img = SelectedImage();
    if (img.isNull())
        return;
    const QRectF r = ImageRect(img.selectionStart());
    if (r.isEmpty())
        return;
    QPainter p(viewport());
    p.setPen(QPen(palette().color(QPalette::Highlight), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.toAlignedRect().adjusted(-1, -1, 0, 0));
    // The handles that resize it.
    for (const auto &h : handles(r))
        p.fillRect(QRectF(h.first - QPointF(HandleHalf, HandleHalf), QSizeF(2 * HandleHalf + 1, 2 * HandleHalf + 1)),
                   palette().color(QPalette::Highlight));
}

void THtmlEdit::selectionMoved()
{
    const bool shown = ImageSelected();
    // Only a change between picture and no picture repaints and emits; moving the caret in plain
    // text does neither.
    if (shown == imageShown_)
        return;
    imageShown_ = shown;
    viewport()->update();
    if (shown)
        emit imageSelected();
    else
        emit imageUnselected();
}
