/*
 * Turns project settings into the uniforms and the shader define of one image pass, and leaves
 * texture, quad and draw to ImageRenderer. The define fixes the compensation index in the program
 * text, while the other values are read from the project again at each paint. Finished pictures
 * leave through a signal, unless the pass has been switched off meanwhile.
 */
#include "render/ImageEditRender.h"

#include "project/ProjectState.h"

#include <QOpenGLShaderProgram>

#include <cmath>

ImageEditRender::ImageEditRender(QImage image, QString vertexPath, QString fragmentPath, ProjectState* state,
                                 QObject* parent)
    : ImageRenderer(image, vertexPath, fragmentPath, state, QStringLiteral("ImageEdit"), parent)
{
}

ImageEditRender::Settings ImageEditRender::settingsOf(const ProjectState& state)
{
    Settings s;
    // A zero factor would divide by zero; the shader clamps a zero power.
    s.power = state.powerFactor != 0 ? float(state.power) / float(state.powerFactor) : 0.0f;
    if (!std::isfinite(s.power))
        s.power = 0.0f;
    // For other methods the channel fields keep their defaults, false and 0, so values left in the
    // project have no effect.
    const bool channels = state.luminance_method == 4 || state.luminance_method == 6;
    if (channels) {
        s.ignoreRed = state.ignore_red;
        s.ignoreGreen = state.ignore_green;
        s.ignoreBlue = state.ignore_blue;
        s.redShift = state.red_shift;
        s.greenShift = state.green_shift;
        s.blueShift = state.blue_shift;
    }
    // An offset of 25 with a maximum of 100 gives 0.25, or -0.25 when reverse_litho is set.
    s.brightAdjust = state.luminance_offset_max != 0
                         ? float(state.luminance_offset) / float(state.luminance_offset_max)
                         : 0.0f;
    if (state.reverse_litho)
        s.brightAdjust = -s.brightAdjust;
    s.compMethod = state.luminance_factor;
    s.altEdit = state.mesh_style_edit;
    return s;
}

void ImageEditRender::paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
                            QOpenGLExtraFunctions* extraFunctions)
{
    {
        // The inner block releases the mutex before ImageRenderer::paint locks it again; it is not
        // recursive, so holding it across that call would deadlock.
        QMutexLocker lock(&mutex);
        if (!active || workingImage.isNull() || workingImage.width() == 0 || workingImage.height() == 0)
            return;
        const Settings s = projectState ? settingsOf(*projectState) : Settings();
        program->setUniformValue("power", s.power);
        program->setUniformValue("ignore_red", s.ignoreRed);
        program->setUniformValue("ignore_green", s.ignoreGreen);
        program->setUniformValue("ignore_blue", s.ignoreBlue);
        program->setUniformValue("red_shift", s.redShift);
        program->setUniformValue("green_shift", s.greenShift);
        program->setUniformValue("blue_shift", s.blueShift);
        program->setUniformValue("bright_adjust", s.brightAdjust);
        program->setUniformValue("comp_method", s.compMethod);
        program->setUniformValue("alt_edit", s.altEdit);
    }
    ImageRenderer::paint(program, functions, extraFunctions);
}

QByteArray ImageEditRender::shaderDefines()
{
    QMutexLocker lock(&mutex);
    const int index = projectState ? projectState->luminance_factor : 0;
    // Every index outside the table shows the plain luminance, as index 0
    // does: one program serves them all.
    const int fixed = index >= 1 && index <= 26 ? index : 0;
    // Index 7 gives "#define COMP_METHOD 7", index 30 gives 0. The newline ends the directive
    // before the shader's next line.
    return QByteArrayLiteral("#define COMP_METHOD ") + QByteArray::number(fixed) + '\n';
}

void ImageEditRender::deliverImage(QImage image)
{
    // The active flag is atomic, so no lock is taken here and none is held while receivers run.
    if (!isActive() || image.isNull())
        return;
    emit ImageEdited(image);
}
