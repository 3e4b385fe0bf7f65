/*
 * Builds the two --help texts, each as one string. Option names and fixed wording are literals,
 * while the lists of formats are asked of the TFormatTable the caller passes, so a table with
 * other codecs changes the help without an edit here. Passages that hold such a list have no
 * length known in advance and go through WrapText at 79 columns, as do some long fixed ones.
 * Nothing is printed and no state is kept.
 */
#include "app/UsageText.h"

#include "app/FormatLists.h"

namespace skorvan {

namespace {

// An option's description, its lines after the first indented under it.
std::string Describe(const std::string& Text) { return WrapText(Text, 79, std::string(26, ' ')) + "\n"; }

}  // namespace

// A literal that stands before Describe must be exactly 26 characters long, because Describe
// indents the following lines by 26 spaces: "  -q, --quality Q" is 17 characters and takes 9
// spaces more. An option too long for that column ends its line and starts the description on the
// next one, as --percent does. Literal lines outside Describe are not wrapped, so a change to them
// has to be broken by hand within 79 columns.
std::string BatchUsage(const TFormatTable& Formats) {
    // The label lists below are made from this table on each call. The defaults in the text, such
    // as quality 84.5, are plain words and have to be changed together with the code that applies
    // them.
    const TFormatTable& formats = Formats;
    // Adjacent literals join before any + is applied, and each + then needs a std::string on one
    // side, which the Describe calls supply. The --lossless part stands in brackets because ?:
    // binds more loosely than +: without them the text built so far would become part of the
    // condition. A table with no lossless label gives an empty string there, so the option is left
    // out. The other lists have no such test, and their options appear whatever the table holds.
    return "Usage: skorvan-batch [OPTION]... [NAME]...\n"
           "Resize the image files NAME (file names inside the source folder, or absolute\n"
           "paths), or every image file of the source folder, into the result folder.\n"
           "\n"
           "  -s, --source DIR        source folder (default: the current folder)\n"
           "  -o, --result DIR        result folder (default: the folder \"out\" inside the\n"
           "                          source folder)\n"
           "      --percent N | --max-side N | --width N | --height N\n"
           "                          size mode and its value (default: --percent 100);\n"
           "                          --max-side, --width and --height keep the aspect ratio\n"
           "  -t, --save-as TYPE      " +
           Describe(SaveTypeChoices(formats) +
                    " (default: source, the format and name of each source file; JPEG for a format that is only "
                    "read)") +
           "  -q, --quality Q         " + Describe(QualityLabels(formats) + " quality (default: 84.5)") +
           "      --max-size SIZE     " +
           Describe(QualityLabels(formats) +
                    " results of at most SIZE bytes (K: 1024 bytes, M: 1024 K; 500K, 2M), at the highest quality "
                    "not above Q that fits; an image that does not fit even at quality 1 fails. A save type without "
                    "a quality (or written losslessly) is refused; saved as source, an image of such a type fails") +
           "      --name PATTERN      " +
           Describe("the result's file name before its extension (default: {name}): text and the fields {name} "
                    "(the source's name up to its last \".\"), {ext} (its extension), {width} and {height} (the "
                    "result's size), {index} (the place in the list, from 1) and {date} (the source's modification "
                    "date, YYYY-MM-DD); no \"/\", subfolders stay as they are") +
           "  -j, --jobs N            resize N images at a time (default: the number of\n"
           "                          cores this process may use); the files written\n"
           "                          are the same for every N\n"
           "  -r, --recursive         the source folder's subfolders too, mirrored under\n"
           "                          the result folder (links to folders not followed)\n"
           "      --files-from FILE   the names to resize, one a line, relative to the\n"
           "                          source folder (FILE \"-\": standard input)\n"
           "  -0, --null              names in --files-from end with NUL, not newline\n"
           "      --on-collision P    when two images would write the same result:\n"
           "                          fail (default: the later one fails), rename\n"
           "                          (the later one writes name-1.ext) or overwrite\n"
           "      --shard K/N         resize only the K-th of N shares of the list: its\n"
           "                          images K, K+N, K+2N, ... (K from 1); the N shares\n"
           "                          together write what one run writes, and the\n"
           "                          summary and exit status count this share\n"
           "      --no-enlarge        an image already within the size keeps its size\n"
           "      --no-auto-orient    leave photos as stored, ignoring their EXIF\n"
           "                          orientation\n"
           "      --strip             write no colour profile and no EXIF block\n"
           "      --keep-time         results take their source's modification time\n"
           "      --keep-alpha        " +
           Describe("keep transparency in " + AlphaLabels(formats) + " results instead of drawing it over white") +
           (LosslessLabels(formats).empty()
                ? std::string()
                : "      --lossless          " +
                      Describe("write " + LosslessLabels(formats) + " results losslessly, ignoring the quality")) +
           "      --fast              " +
           Describe("decode " + ReducedDecodeLabels(formats) +
                    " sources at a half, a quarter or an eighth of their size where the result is at most a third "
                    "of that: faster, and no longer exact") +
           "      --png-compression C fast, default or best: less time or smaller PNG\n"
           "                          results, with the same pixels (default: default)\n"
           "      --sharpen[=AMOUNT]  " +
           Describe("sharpen the resized picture with an unsharp mask: each value gains AMOUNT times its difference "
                    "from a Gaussian blur of sigma 0.75 px; AMOUNT above 0 and at most 10, given only after '=' "
                    "(default: 0.5)") +
           "      --to-srgb           " +
           Describe("convert images to sRGB by their colour profile, their results carrying the sRGB profile; an "
                    "image without a profile is taken as sRGB and left as it is, a CMYK or grey profile is not "
                    "applied, and a damaged profile fails the image") +
           "      --preset NAME       " +
           Describe("the settings saved as NAME; the options given beside it win, wherever they stand") +
           "      --save-preset NAME  " +
           Describe("save the size, save type, quality and options from --on-collision to --png-compression "
                    "that are given (with those of --preset) as NAME, replacing a preset of that name; then "
                    "resize only when NAMEs, --files-from, --source or --recursive are given") +
           "  -n, --dry-run           print what each image would become from the image\n"
           "                          headers alone; write nothing\n"
           "  -h, --help              show this help and exit\n"
           "\n"
           "Presets are kept in $XDG_CONFIG_HOME/skorvan/presets.ini (~/.config when the\n"
           "variable is unset), one [NAME] section each, shared with the window. Folders,\n"
           "names and the run's own options (--jobs, --recursive, --dry-run) never go\n"
           "into one.\n"
           "\n"
           "Exit status: 0 when every image was written, 1 when any failed, 2 on a usage\n"
           "error, 130 when stopped by Ctrl-C or SIGTERM (after the image in progress;\n"
           "a second Ctrl-C ends at once).\n";
}

// The passage that depends on the table is an ordinary paragraph at the left margin here, so it
// goes straight to WrapText with an empty indent. Describe would push its second and later lines
// to column 26. The one option listed is the one ParseWindowArguments answers by setting Help.
std::string WindowUsage(const TFormatTable& Formats) {
    // Two line ends follow the wrapped paragraph: the first closes it and the second leaves the
    // blank line before "A FOLDER".
    return "Usage: skorvan [OPTION]... [FILE|FOLDER]...\n" +
           WrapText("Open the Skorvan window, which resizes " + ReadableLabels(Formats, "and") +
                        " image files in batches.",
                    79, "") +
           "\n"
           "\n"
           "A FOLDER becomes the source folder, and its folder \"out\" the result folder.\n"
           "FILEs fill the batch list in the order given, and the folder of the first\n"
           "one becomes the source folder. Names that cannot be opened are reported in\n"
           "one message; the rest still open.\n"
           "\n"
           "  -h, --help              show this help and exit\n"
           "\n"
           "The window also takes the toolkit's own options, such as -platform offscreen.\n";
}

}  // namespace skorvan
