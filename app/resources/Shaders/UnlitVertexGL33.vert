#version 330 core
// Unlit relief: clip position, and the checkerboard colour of points where
// nothing is printed.
layout(location = 0) in vec4 vertex;

uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
uniform bool z_depth;
uniform float first_layer_height;
uniform float min_depth;
uniform vec3 pmin;
uniform vec3 pmax;
uniform sampler2D selection; // declared for the drawables, not read

out vec3 position;
out vec4 vColor;
out float worldZ;
out float selected;
out float transparency;

void main()
{
    float h = z_depth ? vertex.z : vertex.x;
    bool clear = (h < 0.5 * first_layer_height && min_depth == 0.0) || (h == pmin.z && pmin.z < min_depth);
    if (clear) {
        int X = int(abs(vertex.x - pmin.x) / 5.0);
        int Y = int(abs(vertex.y - pmin.y) / 5.0);
        float shade = ((X + (Y % 2)) % 2 == 1) ? 1.0 : 0.25;
        vColor = vec4(shade, shade, shade, 1.0);
        transparency = 1.0;
    } else {
        vColor = vec4(1.0);
        transparency = 0.0;
    }
    worldZ = vertex.z;
    selected = vertex.w;
    position = vertex.xyz;
    gl_Position = projection * view * model * vec4(vertex.xyz, 1.0);
}
