#pragma once

#include "layers/CoreSampleIcon.h"

#include <QColor>
#include <QFrame>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>

class CategoryPopup;
class FilamentLibrary;
class QDrag;
class QLabel;
class QMenu;
class QMimeData;
class QAction;
class QPropertyAnimation;
class QPushButton;

using WidgetList = QList<IconWidget<QJsonObject> *>;

// One page of the category popup: a column of icons scrolled by dragging
// vertically or with the wheel; a wide sideways drag over an icon drags the
// icon's fragment out of the popup.
class CategoryContent : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double scrollOffset READ scrollOffset WRITE setScrollOffset)
    Q_PROPERTY(double targetScrollOffset READ targetScrollOffset WRITE setTargetScrollOffset)
public:
    explicit CategoryContent(QWidget *parent = nullptr);

    void addItem(IconWidget<QJsonObject> *icon);
    void setPopup(CategoryPopup *popup) { m_Popup = popup; }
    const WidgetList &items() const { return m_Items; }

    double scrollOffset() const { return m_ScrollOffset; }
    void setScrollOffset(double offset);
    double targetScrollOffset() const { return m_TargetScrollOffset; }
    void setTargetScrollOffset(double offset);
    double maxScrollOffset() const;
    bool dragStarted() const { return m_DragStarted; }
    void layoutItems();

    // The drag payload of an icon's item.
    static QMimeData *dragPayload(const QJsonObject &item);

    // Runs a drag; tests replace it, since a real drag blocks in its own loop.
    static std::function<Qt::DropAction(QDrag *)> dragRunner;
    // Runs a context menu at a global position; tests replace it.
    static std::function<QAction *(QMenu *, QPoint)> menuRunner;

signals:
    void scrollFinished();
    void RemoveContent(QVariant def);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private slots:
    void updateInertialScroll();
    void removeWidget(QVariant def);
    void checkDragBounds();

private:
    void startDragTimerFired();
    void startDrag(IconWidget<QJsonObject> *item);

    WidgetList m_Items;
    double m_ScrollOffset = 0.0;
    double m_TargetScrollOffset = 0.0;
    double m_ScrollVelocity = 0.0;
    int m_Spacing = 10;
    QPoint m_PressPos;
    QPoint m_LastPos;
    bool m_Pressed = false;
    bool m_DragStarted = false;
    bool m_DragExecuting = false;
    QPointer<IconWidget<QJsonObject>> m_PressedItem;
    CategoryPopup *m_Popup = nullptr;
    QTimer m_DragTimer;
    QTimer m_InertiaTimer;
    QPropertyAnimation *m_ScrollAnimation = nullptr;
};

// The narrow frameless window with one page of fragment icons per category.
class CategoryPopup : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex)
public:
    CategoryPopup(QSize size, QStringList categories, QMap<QString, WidgetList> icons, QWidget *parent = nullptr);

    void showCategory(const QString &category, IconWidget<QJsonObject> *icon);
    void addWidget(QWidget *widget);
    // Shows the fragment the library holds under category and name as a new
    // icon; the handler for a just-saved fragment. Answers false, and adds
    // nothing, when the library does not hold it (its file could not be written).
    bool showStoredFragment(const FilamentLibrary *library, const QString &category, const QString &name);
    int currentIndex() const { return m_CurrentIndex; }
    void animateToIndex(int index);

    // Whether a drag out of a page may start now: the popup is shown and
    // holds the keyboard focus. Tool windows that refuse focus on X11 never
    // get it, so a click inside the popup since it was shown counts too.
    bool hasDragFocus() const;
    void notePress() { m_PressedSinceShown = true; }

    QStringList categories() const { return m_Categories; }
    QList<CategoryContent *> pages() const { return m_Pages; }
    CategoryContent *page(const QString &category) const { return m_PageByCategory.value(category); }
    QLabel *headerLabel() const { return m_HeaderLabel; }
    QWidget *header() const { return m_Header; }
    QPushButton *leftButton() const { return m_LeftButton; }
    QPushButton *rightButton() const { return m_RightButton; }
    QWidget *extraArea() const { return m_ExtraArea; }

    // Background and text colour of the header by category index.
    static std::pair<QColor, QColor> categoryPalette(int index);
    int fitFontSize(const QString &text, QSize box) const;

    QSize forcedSize;

signals:
    void contentRemoved(QJsonObject def);

public slots:
    void setCurrentIndex(int index);
    void removeContent(QVariant def);
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

    // Wheel over the header flips pages; the header's wheel is always consumed.
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void keyReleaseEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private slots:
    void forceSize();

private:
    CategoryContent *createPage(QSize size);
    void applyStyle(int index);
    void fitPages();

    QStringList m_Categories;
    QList<CategoryContent *> m_Pages;
    QMap<QString, CategoryContent *> m_PageByCategory;
    QWidget *m_Header = nullptr;
    QLabel *m_HeaderLabel = nullptr;
    QWidget *m_ContentArea = nullptr;
    QPropertyAnimation *m_IndexAnimation = nullptr;
    int m_CurrentIndex = 0;
    QPushButton *m_LeftButton = nullptr;
    QPushButton *m_RightButton = nullptr;
    QWidget *m_ExtraArea = nullptr;
    bool m_PressedSinceShown = false;
};
