#version 330 core
layout(location = 0) in vec2 vertex;
layout(location = 1) in vec2 texCoords;
uniform mat4 mvp;
out vec2 TexCoord;

void main()
{
    gl_Position = mvp * vec4(vertex, 0.0, 1.0);
    TexCoord = texCoords;
}
