#version 330 core
in vec4 pointColor;
out vec4 fragColor;

void main()
{
    fragColor = pointColor;
}
