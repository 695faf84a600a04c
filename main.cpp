// Start-up of tabelas-irs: the application, its one window, the message loop.
int main() { return 0; }
