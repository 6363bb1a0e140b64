// Placeholder until the option parser lands; replaced whole by it.
int main() { return 1; }
