#pragma once

#include "render/ImageRenderer.h"

#include <vector>

// Draws a colour chart of the picture: every pixel becomes one point in a
// 1024 x 1024 picture, placed by hue, lightness and saturation on a hexagonal
// colour plane, with grey pixels on a lightness strip at the left. The
// picture is analysed at most 1024 pixels on its longer side.
class ColorAnalysisRender : public ImageRenderer
{
    Q_OBJECT
public:
    static constexpr int ChartSide = 1024;
    static constexpr qsizetype VertexBufferBytes = qsizetype(ChartSide) * ChartSide * 16;

    ColorAnalysisRender(QImage image, QString vertexShaderPath, QString fragmentShaderPath, ProjectState* state,
                        QObject* parent = nullptr);

    void paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
               QOpenGLExtraFunctions* extraFunctions) override;
    void init(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
              QOpenGLExtraFunctions* extraFunctions) override;
    void setInputImage(QImage image) override;
    void deliverImage(QImage image) override;
    float grayscaleThreshold();

public slots:
    void ImageUpdated(QImage newImage) override;
    void ImageUpdated(SVGImage newImage) override;
    void UpdateGrayscaleThreshold(int value);

signals:
    void ColorAnalysisComplete(QImage image);

private:
    void analyse(const QImage& newImage, const SVGImage& svg);

    std::vector<float> points; // x, y, u, v per pixel of the working image
    float greyThreshold = 0.05f;
};
