#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QStyle>

// Places widgets at their preferred sizes in reading order, starting a new
// line when the next one would cross the right edge. The layout takes over
// the size policy of the widget it is installed on and gives it back when it
// goes. Hidden widgets take no place; showing or hiding one re-lays out.
class FlowLayout : public QLayout
{
public:
    // Negative spacings mean the style's spacing.
    explicit FlowLayout(QWidget* parent, int margin = -1, int hSpacing = -1, int vSpacing = -1);
    ~FlowLayout() override;

    void addManagedWidget(QWidget* widget);
    int horizontalSpacing() const;
    int verticalSpacing() const;

    bool eventFilter(QObject* object, QEvent* event) override;
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    static constexpr const char* OriginalPolicyProperty = "flowlayout_original_sizepolicy";

private:
    int doLayout(const QRect& rect, bool testOnly) const;
    int smartSpacing(QStyle::PixelMetric metric, QLayoutItem* item, Qt::Orientation orientation) const;
    bool ownsWidget(QObject* object) const;

    QList<QLayoutItem*> m_Items;
    int m_HSpacing;
    int m_VSpacing;
    bool m_ManageParent = true;
    QWidget* m_Parent = nullptr;
};
