#include "startup/DefaultSliderFilament.h"

FilamentDefPtr defaultSliderFilament()
{
    // Deliberately never destroyed: sliders and undo commands may still hold
    // it while the program shuts down.
    static const FilamentDefPtr* record = [] {
        auto filament = std::make_shared<FilamentDef>(false, QColor(Qt::white), QStringLiteral("Default"),
                                                      QStringLiteral("White"), 5.0, QStringLiteral("PLA"), 0,
                                                      QColor(Qt::black), 0.0f);
        return new FilamentDefPtr(std::move(filament));
    }();
    return *record;
}

bool isDefaultLookFilament(const FilamentDefPtr& filament)
{
    return filament && filament->brand == QLatin1String("Default") && filament->name == QLatin1String("White");
}
