#pragma once

#include <addin_base/PluginInterfaces.h>

#include <QPointer>

class ProjectState;

// The privileged host for plugins signed by the program's own signer: direct
// access to the filament set and print geometry, and the layer colour blend
// model for any filament stack. Its setters write the project's values
// straight (no change signal, no redraw timer): the plugin decides when the
// program redraws. Every operation tolerates a missing project.
class PrivatePluginHost : public PrivateHostInterface
{
public:
    static constexpr int kRowEntries = 2000;          // colours per row
    static constexpr int kRowFloats = kRowEntries * 4; // RGBA floats per row

    explicit PrivatePluginHost(ProjectState* projectState);
    ~PrivatePluginHost() override;

    void setFilamentSet(const std::vector<QJsonObject>& filaments) override;
    void setSliderValues(const std::vector<int>& values) override;
    void setDepthRange(float range) override;
    void setMinDepth(float depth) override;
    void setMinDetail(float detail) override;
    void setLayerHeight(float height) override;
    void setBaseLayerHeight(float height) override;
    BlendingRows currentBlendingRows() override;
    BlendingRows computeBlending(const std::vector<QJsonObject>& filaments, const std::vector<int>& swaps) override;
    float* currentColors() override;
    int privateApiVersion() override { return 5; }
    int blendingType() override;
    std::array<float, 4> lightColor() override;
    float lightIntensityFactor() override;
    int layerCount() override;
    void computeBlendingRow(const std::vector<QString>& filamentUuids, const std::vector<int>& swaps,
                            float* out) override;

    // One RGBA float colour as a QColor: × 255, truncated, clamped to 0..255.
    static QColor toColor(const float* rgba);

private:
    QPointer<ProjectState> projectState;
};
