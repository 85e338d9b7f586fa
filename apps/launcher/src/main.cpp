// Process entry: wires the pieces together and nothing else.
int main() { return 0; }
