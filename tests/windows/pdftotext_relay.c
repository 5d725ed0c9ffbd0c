/* Test scaffolding for tests/windows/check_wine.sh, never part of the program.
 *
 * The report suite reads its PDF files back with pdftotext, which has no Windows build here. This
 * pdftotext.exe hands its arguments to the build machine's pdftotext through a spool folder that
 * the Wine prefix sees as a drive: it writes <id>.args (one argument a line, the last line empty),
 * the check script's relay runs the Linux pdftotext and leaves <id>.out and then <id>.rc, and this
 * prints the output and ends with pdftotext's exit status.
 */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char **argv)
{
    char dir[MAX_PATH], name[MAX_PATH], part[MAX_PATH], rc_name[MAX_PATH], out_name[MAX_PATH];
    DWORD len = GetModuleFileNameA(NULL, dir, MAX_PATH);
    while (len > 0 && dir[len - 1] != '\\')
        --len;
    dir[len] = '\0';
    unsigned long id = GetCurrentProcessId() ^ (GetTickCount() << 16);
    snprintf(part, sizeof part, "%sspool\\%lu.part", dir, id);
    snprintf(name, sizeof name, "%sspool\\%lu.args", dir, id);
    snprintf(out_name, sizeof out_name, "%sspool\\%lu.out", dir, id);
    snprintf(rc_name, sizeof rc_name, "%sspool\\%lu.rc", dir, id);

    FILE *f = fopen(part, "wb");
    if (!f)
        return 90;
    for (int i = 1; i < argc; ++i)
        fprintf(f, "%s\n", argv[i]);
    fprintf(f, "\n");
    fclose(f);
    if (!MoveFileA(part, name))
        return 91;

    for (int waited = 0; GetFileAttributesA(rc_name) == INVALID_FILE_ATTRIBUTES; waited += 20) {
        if (waited > 120000)
            return 92;
        Sleep(20);
    }
    int rc = 93;
    if ((f = fopen(rc_name, "rb"))) {
        if (fscanf(f, "%d", &rc) != 1)
            rc = 94;
        fclose(f);
    }
    _setmode(_fileno(stdout), _O_BINARY);
    if ((f = fopen(out_name, "rb"))) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            fwrite(buf, 1, n, stdout);
        fclose(f);
    }
    fflush(stdout);
    DeleteFileA(out_name);
    DeleteFileA(rc_name);
    return rc;
}
