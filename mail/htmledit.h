// The HTML letter editor: a rich-text editor whose pictures can be picked
// with the mouse (a click on a picture selects it), resized by the handles
// on the selected picture's frame and moved by dragging it, and whose HTML
// keeps every picture as a local file path.
#pragma once

#include <QTextCursor>
#include <QTextEdit>

class THtmlEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit THtmlEdit(QWidget *parent = nullptr);

    // The picture the selection consists of (the selection is exactly one
    // picture), else a null cursor.
    QTextCursor SelectedImage() const;
    bool ImageSelected() const { return !SelectedImage().isNull(); }
    // Deletes the selected picture; false when none is selected.
    bool DeleteSelectedImage();
    // Inserts the picture of a local file at the caret.  Width and height
    // 0 keep the picture's own size; alignment as TInsertImageForm gives it.
    void InsertImage(const QString &path, const QString &altText, int alignment, int width, int height);
    // Where the picture at a document position is drawn, in the editor's
    // viewport; empty when there is no picture there.
    QRectF ImageRect(int position) const;

    // The size a picture can be given with the mouse, each way.
    static constexpr int MinImageSide = 30;
    static constexpr int MaxImageSide = 1000;

signals:
    void imageSelected();
    void imageUnselected();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    // The selected picture is framed (the editor marks no selection on a
    // picture at the side of its paragraph).
    void paintEvent(QPaintEvent *e) override;
    QVariant loadResource(int type, const QUrl &name) override;

private:
    void selectionMoved();
    // Lays the whole letter out again and repaints it.
    void relayout();
    // The handle of the selected picture's frame under a viewport point, as
    // the sides it moves (Left/Right/Top/Bottom bits), 0 for none.
    int handleAt(const QPointF &p) const;
    void resizeTo(const QPointF &p);
    bool moveImageTo(const QPointF &p);
    void showPointer(const QPointF &p);

    enum Drag { NoDrag, PendingMove, Moving, Resizing };
    Drag drag_ = NoDrag;
    int handle_ = 0;
    int dragImage_ = -1;   // document position of the dragged picture
    QPointF dragStart_;
    QSizeF startSize_;
    bool resized_ = false;
    bool pointerSet_ = false;
    bool imageShown_ = false;
};
