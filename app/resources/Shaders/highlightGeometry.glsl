#version 330 core
// Lit relief, geometry stage: one flat normal per triangle and the mark of
// triangles lying wholly at the highlight height.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
uniform float targetHeight = 0.0;
uniform float heightTolerance = 0.04;
uniform float max_mesh_height; // declared for the drawables, not read

in vec3 vPosition[];
in vec4 vColorIn[];
in float vWorldZ[];
in float vSelected[];
in float vTransparency[];

out vec3 position;
out vec4 vColor;
out float worldZ;
out float selected;
out float transparency;
out vec3 normal;
out float target;

void main()
{
    vec3 p0 = gl_in[0].gl_Position.xyz;
    vec3 p1 = gl_in[1].gl_Position.xyz;
    vec3 p2 = gl_in[2].gl_Position.xyz;
    vec3 n = normalize(cross(p1 - p0, p2 - p0));
    vec3 worldNormal = normalize(mat3(model) * n);
    bool inBand = targetHeight > 0.0;
    for (int i = 0; i < 3; ++i)
        inBand = inBand && abs(vWorldZ[i] - targetHeight) < heightTolerance;
    float mark = inBand ? 1.0 : 0.0;
    for (int i = 0; i < 3; ++i) {
        vec4 p = gl_in[i].gl_Position;
        gl_Position = projection * view * model * p;
        position = (model * p).xyz;
        vColor = vColorIn[i];
        worldZ = vWorldZ[i];
        selected = vSelected[i];
        transparency = vTransparency[i];
        normal = worldNormal;
        target = mark;
        EmitVertex();
    }
    EndPrimitive();
}
