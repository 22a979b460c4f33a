// Keys as a person presses them in windows under test.
#pragma once

#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

namespace qztest {

// Picks the item of a drop-down list by the arrow keys: Home, then Down
// until the item is current.  (Typing the item's first letters would rely on
// the list's keyboard search, which joins keys that come within the
// keyboard interval of each other, the keys of an earlier opening of the
// window included: a test that types fast enough gets another item.)
inline void chooseByKeys(QComboBox *box, const QString &text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < box->count() && box->currentText() != text; ++i)
        QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentText(), text) << "no item «" << text.toStdString() << "» in " << box->objectName().toStdString();
}

}  // namespace qztest
