/*
 * Converts spot fixes and their seed regions to and from JSON, compares their stored members and
 * hands out their ids. Reading resets the fix first, then takes current or older keys, and a fix
 * that ends up without regions is reported as false. Ids read from JSON are taken as they are, so
 * a list built that way needs assignUniqueSpotFixIds, whose result is the counter to pass to
 * takeSpotFixId for later fixes.
 */
#include "project/SpotFix.h"

#include <QJsonArray>

#include <algorithm>
#include <bit>
#include <climits>
#include <set>

QJsonObject SpotFixRegion::toJson() const
{
    QJsonObject json{
        {QStringLiteral("x"), x},
        {QStringLiteral("y"), y},
        {QStringLiteral("above"), above},
        {QStringLiteral("below"), below},
    };
    // Written only when set; fromJson takes a missing key as false, so the value survives a round
    // trip.
    if (insideLoop)
        json.insert(QStringLiteral("insideLoop"), true);
    return json;
}

bool SpotFixRegion::fromJson(const QJsonObject& json)
{
    if (!json.contains(QStringLiteral("x")) || !json.contains(QStringLiteral("y")))
        return false;
    // Only the presence of "x" and "y" was checked: a value that is not a number reads as 0.
    x = json.value(QStringLiteral("x")).toDouble(0.0);
    y = json.value(QStringLiteral("y")).toDouble(0.0);
    above = json.value(QStringLiteral("above")).toInt(0);
    below = json.value(QStringLiteral("below")).toInt(0);
    insideLoop = json.value(QStringLiteral("insideLoop")).toBool(false);
    return true;
}

QJsonObject SpotFix::toJson() const
{
    QJsonArray regionArray;
    for (const SpotFixRegion& region : regions)
        regionArray.append(region.toJson());
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("delta"), delta},
        {QStringLiteral("flattenMode"), flattenMode},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("regions"), regionArray},
    };
}

bool SpotFix::fromJson(const QJsonObject& json)
{
    *this = SpotFix();
    id = json.value(QStringLiteral("id")).toInt(0);
    delta = json.value(QStringLiteral("delta")).toInt(0);
    enabled = json.value(QStringLiteral("enabled")).toBool(true);

    // "flattenMode" wins when both keys exist. With only the older key, "flatten": true becomes
    // FlattenMostCommon. A number outside the enum is kept unchanged.
    if (json.contains(QStringLiteral("flattenMode")))
        flattenMode = json.value(QStringLiteral("flattenMode")).toInt(FlattenNone);
    else
        flattenMode = json.value(QStringLiteral("flatten")).toBool(false) ? FlattenMostCommon : FlattenNone;

    // The key alone selects this form: an empty "regions" yields no region and does not fall back
    // to the single point. Entries without "x" or "y" are dropped.
    if (json.contains(QStringLiteral("regions"))) {
        const QJsonArray regionArray = json.value(QStringLiteral("regions")).toArray();
        for (const QJsonValue& value : regionArray) {
            SpotFixRegion region;
            if (region.fromJson(value.toObject()))
                regions.push_back(region);
        }
    } else {
        // Older files kept a single seed point in the fix itself.
        SpotFixRegion region;
        // Here "x", "y", "above" and "below" are read from the fix's own object.
        if (region.fromJson(json)) {
            region.insideLoop = false;
            regions.push_back(region);
        }
    }
    return !regions.empty();
}

bool SpotFix::sameStoredMembers(const SpotFix& other) const
{
    if (id != other.id || delta != other.delta || flattenMode != other.flattenMode || enabled != other.enabled
        || regions.size() != other.regions.size())
        return false;
    // Regions are compared by position, so the same seeds in another order count as different.
    // Comparing bits also makes 0.0 and -0.0 differ.
    for (size_t k = 0; k < regions.size(); ++k) {
        const SpotFixRegion& a = regions[k];
        const SpotFixRegion& b = other.regions[k];
        if (std::bit_cast<quint64>(a.x) != std::bit_cast<quint64>(b.x)
            || std::bit_cast<quint64>(a.y) != std::bit_cast<quint64>(b.y) || a.above != b.above
            || a.below != b.below || a.insideLoop != b.insideLoop)
            return false;
    }
    return true;
}

namespace {

bool idInUse(const std::vector<SpotFix>& fixes, int id)
{
    return std::any_of(fixes.begin(), fixes.end(), [id](const SpotFix& fix) { return fix.id == id; });
}

// The id after the largest in use, or INT_MAX when that would overflow (the
// next take then searches for a free one).
int followingId(const std::vector<SpotFix>& fixes)
{
    // Starting at 0 gives an empty list the following id 1.
    int largest = 0;
    for (const SpotFix& fix : fixes)
        largest = std::max(largest, fix.id);
    return largest < INT_MAX ? largest + 1 : INT_MAX;
}

} // namespace

int takeSpotFixId(const std::vector<SpotFix>& fixes, int& next)
{
    // INT_MAX is excluded so that next++ cannot overflow.
    if (next > 0 && next < INT_MAX && !idInUse(fixes, next))
        return next++;
    std::set<int> used;
    for (const SpotFix& fix : fixes)
        used.insert(fix.id);
    int id = 1;
    while (used.count(id))
        ++id; // at most fixes.size() steps
    // With ids 1, 2 and 4 in use and next at 2, the search returns 3 and next becomes 4. The
    // maximum keeps next from moving backwards; once at INT_MAX it stays there and each later call
    // searches.
    next = std::max(next, id < INT_MAX ? id + 1 : INT_MAX);
    return id;
}

int assignUniqueSpotFixIds(std::vector<SpotFix>& fixes)
{
    std::set<int> seen;
    // Pointers into fixes stay valid because the vector is not resized here. The first fix with an
    // id keeps it: ids 5, 5, 0 become 5, 6, 7, and 8 is returned.
    std::vector<SpotFix*> renumber;
    for (SpotFix& fix : fixes) {
        if (fix.id <= 0 || !seen.insert(fix.id).second)
            renumber.push_back(&fix);
    }
    for (SpotFix* fix : renumber)
        fix->id = 0;
    int next = followingId(fixes);
    for (SpotFix* fix : renumber)
        fix->id = takeSpotFixId(fixes, next);
    return next;
}
