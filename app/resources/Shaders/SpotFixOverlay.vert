#version 330 core
// SpotFix mask overlay: the model's geometry with its XY place in the mask.
layout(location = 0) in vec4 vertex;

uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
uniform vec3 pmin;
uniform vec3 pmax;

out vec2 uv;

void main()
{
    uv = (vertex.xy - pmin.xy) / (pmax.xy - pmin.xy);
    gl_Position = projection * view * model * vec4(vertex.xyz, 1.0);
}
