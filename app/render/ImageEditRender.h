#pragma once

#include "render/ImageRenderer.h"

// Shows the project picture as the relief will treat it: brightness offset,
// the brightness-compensation curve on the luminance and, for luminance
// methods 4 and 6, per-channel removal and shift, computed by ImageEdit.frag.
class ImageEditRender : public ImageRenderer
{
    Q_OBJECT
public:
    // The uniform values the shader receives, read from the project.
    struct Settings
    {
        float power = 2.0f;
        bool ignoreRed = false;
        bool ignoreGreen = false;
        bool ignoreBlue = false;
        int redShift = 0;
        int greenShift = 0;
        int blueShift = 0;
        float brightAdjust = 0.0f;
        int compMethod = 0;
        bool altEdit = true;
    };

    ImageEditRender(QImage image, QString vertexShaderPath, QString fragmentShaderPath, ProjectState* state,
                    QObject* parent = nullptr);

    static Settings settingsOf(const ProjectState& state);

    void paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
               QOpenGLExtraFunctions* extraFunctions) override;
    void deliverImage(QImage image) override;
    // The compensation index in force, fixed in the program: a draw then
    // evaluates one curve instead of all of them.
    QByteArray shaderDefines() override;

signals:
    void ImageEdited(QImage image);
};
