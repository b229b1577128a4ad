/* Writes the value of an environment variable to a file: ty_capi_print_env NAME FILE. An event
 * command runs it, so the test sees the environment a started process inherits. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    const char* value;
    FILE* out;
    if (argc != 3)
        return 2;
    value = getenv(argv[1]);
    out = fopen(argv[2], "wb");
    if (!out)
        return 3;
    fputs(value ? value : "(unset)", out);
    return fclose(out) == 0 ? 0 : 4;
}
