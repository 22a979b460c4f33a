#include "htmledit.h"

#include "insertimageform.h"

#include <QAbstractTextDocumentLayout>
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
    if (position < 0 || position >= doc->characterCount() - 1)
        return {};
    QTextCursor c(doc);
    c.setPosition(position);
    c.setPosition(position + 1, QTextCursor::KeepAnchor);
    if (c.selectedText() != QString(QChar::ObjectReplacementCharacter) || !c.charFormat().isImageFormat())
        return {};
    return c;
}

}  // namespace

THtmlEdit::THtmlEdit(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(true);
    connect(this, &QTextEdit::selectionChanged, this, [this] { selectionMoved(); });
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] { selectionMoved(); });
}

QTextCursor THtmlEdit::SelectedImage() const
{
    const QTextCursor c = textCursor();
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
    setTextCursor(c);
    return true;
}

void THtmlEdit::InsertImage(const QString &path, const QString &altText, int alignment, int width, int height)
{
    QTextImageFormat f;
    f.setName(path);
    if (!altText.isEmpty())
        f.setProperty(QTextFormat::ImageAltText, altText);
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
    if (alignment == TInsertImageForm::AlignRight)
        c.insertImage(f, QTextFrameFormat::FloatRight);
    else if (alignment == TInsertImageForm::AlignLeft)
        c.insertImage(f, QTextFrameFormat::FloatLeft);
    else
        c.insertImage(f);
    setTextCursor(c);
}

QRectF THtmlEdit::ImageRect(int position) const
{
    const QTextCursor img = imageAt(document(), position);
    if (img.isNull())
        return {};
    // The fragment's own format: a cursor's drops the object index that
    // ties a floating picture to its frame.
    const QTextBlock block = document()->findBlock(position);
    QTextImageFormat f;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().contains(position)) {
            f = it.fragment().charFormat().toImageFormat();
            break;
        }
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
        r = QRectF(origin + QPointF(x, line.y() + line.ascent() - size.height()), size);
    }
    // From document to widget coordinates.
    return r.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

void THtmlEdit::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier)) {
        // A click on a picture selects the picture.
        const QPointF p = e->position();
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                if (!frag.isValid() || !frag.charFormat().isImageFormat())
                    continue;
                for (int pos = frag.position(); pos < frag.position() + frag.length(); ++pos)
                    if (ImageRect(pos).contains(p)) {
                        setTextCursor(imageAt(document(), pos));
                        e->accept();
                        return;
                    }
            }
    }
    QTextEdit::mousePressEvent(e);
}

QVariant THtmlEdit::loadResource(int type, const QUrl &name)
{
    // Pictures of a letter are local files named by their path.
    if (type == QTextDocument::ImageResource) {
        const QString path = name.isLocalFile() ? name.toLocalFile() : name.toString();
        if (QFileInfo(path).isFile()) {
            const QImage i(path);
            if (!i.isNull())
                return i;
        }
        return QVariant();
    }
    return QTextEdit::loadResource(type, name);
}

void THtmlEdit::paintEvent(QPaintEvent *e)
{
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
}

void THtmlEdit::selectionMoved()
{
    const bool shown = ImageSelected();
    if (shown == imageShown_)
        return;
    imageShown_ = shown;
    viewport()->update();
    if (shown)
        emit imageSelected();
    else
        emit imageUnselected();
}
