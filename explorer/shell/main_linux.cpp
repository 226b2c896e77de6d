// Placeholder: the Linux shell (GLFW + OpenGL 3) is being written.
int main() { return 0; }
