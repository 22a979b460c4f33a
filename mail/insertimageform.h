// The "Insert Image" dialog of the letter editor: it only collects the
// picture's file, alternative text, alignment and size; the campaign window
// inserts the picture.  One instance lives for the whole run and resets its
// fields at every opening.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TFileDialog;

class TInsertImageForm : public QDialog {
    Q_OBJECT
public:
    explicit TInsertImageForm(QWidget *parent = nullptr);

    // Alignment codes of the result.
    enum { AlignLeft = 0, AlignRight = 1, AlignMiddle = 2, AlignTop = 3, AlignBottom = 4 };

    // Opening: empty fields, left alignment, sizes "0", both size boxes
    // ticked, no picture.
    void FormShow();
    int exec() override;

    QString Source() const;
    // "Вставить": a picture file that is not there, or is no picture, is
    // said so and the window stays open.
    void Button_insertClick();
    QString AltText() const;
    int Alignment() const;
    // The numbers of the size fields when both are whole numbers of 0 or
    // more, else 0.
    int ImageWidth() const;
    int ImageHeight() const;

    // "Обзор...": chooses a picture and takes its natural size.
    void Button_browseClick();
    // Loads the picture of a path into the preview and the sizes.
    void LoadPicture(const QString &path);

    QLineEdit *Edit_source = nullptr, *Edit_alt = nullptr, *Edit_width = nullptr, *Edit_height = nullptr;
    QPushButton *Button_browse = nullptr, *Button_insert = nullptr, *Button_cancel = nullptr;
    QRadioButton *RadioButton_left = nullptr, *RadioButton_right = nullptr, *RadioButton_top = nullptr,
                 *RadioButton_middle = nullptr, *RadioButton_bottom = nullptr;
    QCheckBox *CheckBox_original = nullptr, *CheckBox_proportions = nullptr;
    QLabel *Image_preview = nullptr;
    TFileDialog *OpenPictureDialog1 = nullptr;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void widthChanged();
    void heightChanged();
    void originalToggled();
    void showPreview();

    QImage picture_;
    int naturalWidth_ = 0, naturalHeight_ = 0;
    bool guard_ = false;
};

extern TInsertImageForm *InsertImageForm;
