// Stands in for a tunnel client that ends as soon as it starts: one line on its standard error
// and exit code 3, whatever its arguments.
#include <cstdio>

int main() {
    std::fputs("stand-in: this tunnel client ends at once\n", stderr);
    return 3;
}
