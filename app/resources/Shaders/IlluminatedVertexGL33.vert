#version 330 core
// Lit relief, vertex stage: the checkerboard of unprinted points; positions
// stay in model space for the geometry stage.
layout(location = 0) in vec4 vertex;

uniform bool z_depth;
uniform float first_layer_height;
uniform float min_depth;
uniform vec3 pmin;
uniform vec3 pmax;
uniform sampler2D selection; // declared for the drawables, not read

out vec3 vPosition;
out vec4 vColorIn;
out float vWorldZ;
out float vSelected;
out float vTransparency;

void main()
{
    float h = z_depth ? vertex.z : vertex.x;
    bool clear = (h < 0.5 * first_layer_height && min_depth == 0.0) || (h == pmin.z && pmin.z < min_depth);
    if (clear) {
        int X = int(abs(vertex.x - pmin.x) / 5.0);
        int Y = int(abs(vertex.y - pmin.y) / 5.0);
        float shade = ((X + (Y % 2)) % 2 == 1) ? 1.0 : 0.25;
        vColorIn = vec4(shade, shade, shade, 1.0);
        vTransparency = 1.0;
    } else {
        vColorIn = vec4(0.0, 0.0, 0.0, 1.0);
        vTransparency = 0.0;
    }
    vWorldZ = vertex.z;
    vSelected = vertex.w;
    vPosition = vertex.xyz;
    gl_Position = vec4(vertex.xyz, 1.0);
}
