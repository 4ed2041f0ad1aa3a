#pragma once

#include "project/SpotFix.h"

#include <QImage>
#include <QJsonObject>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MeshModel;
class ProjectState;

// The SpotFixes of a project being opened, brought onto the relief its
// picture will make, beside the document shown: the relief is made by a
// project state and a preview model of their own, set up from the project's
// settings as the window sets up its own once the project is shown. The
// window checks the first relief it makes of the project against the one
// computed on here (MeshModel::plainReliefKey) and computes the SpotFixes
// again should they differ.
class SpotFixesAside
{
public:
    struct Covered
    {
        // With their coverage of that relief.
        std::vector<SpotFix> fixes;
        // The plain relief they were computed on.
        quint64 plainRelief = 0;
        // A delta was pulled into the limits of its relief.
        bool deltasChanged = false;
    };

    // GUI thread. `print` is the print size in millimetres and `detail` the
    // detail, both as their boxes hold them.
    SpotFixesAside(const QJsonObject &settings, const QImage &picture, QSizeF print, float detail, int pointBudget);
    // Any thread: what belongs to the GUI thread is let go there.
    ~SpotFixesAside();
    SpotFixesAside(const SpotFixesAside &) = delete;
    SpotFixesAside &operator=(const SpotFixesAside &) = delete;

    // Any thread, once: the relief, its regions and the coverage of every
    // SpotFix. Nothing when `progress` (SpotFixes done of all) asked to stop
    // or no relief could be made of the picture.
    std::optional<Covered> compute(std::vector<SpotFix> fixes, const std::function<bool(int done, int total)> &progress);

    // Whether the SpotFixes of a project of these settings can be brought
    // onto its relief here: not in Color Match, whose relief the view's
    // renderer makes from the document shown.
    static bool possibleFor(const QJsonObject &settings);

private:
    QImage m_picture;
    std::shared_ptr<ProjectState> m_state;
    MeshModel *m_model = nullptr;
};
