// The commands an agent may run without asking: programs that only read, each with the exact
// subcommands and options it may use. A word that is not on its program's list holds the
// command, so an option added to a program later (or one that writes, such as `find -fprint`,
// `git log --output`, `sort -o`) is never let through by default. These commands also run with
// the repository read-only; the list is the first wall, not the only one.
//
// Per program or subcommand:
//   flags     options without a value ("-l", "--all"); short ones may be grouped ("-la")
//   values    options that take a value: "-n 5", "-n5", "--lines 5", "--lines=5"
//   optional  options whose value, when there is one, is attached: "--color", "--color=never", "-uno"
//   numeric   a bare count such as "-5" is allowed
//   operands  other words (paths, patterns, revisions) are allowed
//   tests     for find: its tests and actions, as `flags` (none) and `values` (one word)

const words = (text = '') => new Set(text.split(/\s+/).filter(Boolean));
const spec = ({ flags, values, optional, numeric = false, operands = true }) => ({
    flags: words(flags),
    values: words(values),
    optional: words(optional),
    numeric,
    operands,
});

const GIT_DIFF_FORMAT = {
    flags: '-p --patch -s --no-patch --raw --stat --numstat --shortstat --summary --name-only --name-status --no-color -w -b --ignore-all-space --ignore-space-change --ignore-blank-lines --no-renames --find-renames -R --text -a --check --minimal --histogram --patience --full-index --binary',
    values: '--diff-filter --relative --stat-width',
    optional: '-U --unified --color --word-diff --color-words --dirstat -M -C --abbrev',
};
const GIT_LOG = {
    flags: `${GIT_DIFF_FORMAT.flags} --oneline --graph --all --branches --tags --remotes --no-merges --merges --first-parent --reverse --follow --abbrev-commit --no-abbrev-commit --source --date-order --topo-order --author-date-order --left-right --cherry-pick --boundary --no-walk --decorate --no-decorate --show-signature --use-mailmap --full-history --simplify-merges --ancestry-path --regexp-ignore-case -i --extended-regexp -E --fixed-strings -F --all-match --invert-grep`,
    values: `${GIT_DIFF_FORMAT.values} -n --max-count --skip --author --committer --since --after --until --before --grep -S -G --date --min-parents --max-parents`,
    optional: `${GIT_DIFF_FORMAT.optional} --format --pretty --decorate`,
    numeric: true,
};

const GIT_SUBCOMMANDS = {
    status: spec({
        flags: '-s --short -b --branch -v --verbose --long -z --show-stash --no-renames --renames --ahead-behind --no-ahead-behind',
        optional: '--porcelain -u --untracked-files --ignored --ignore-submodules --column --no-column',
    }),
    diff: spec({ ...GIT_DIFF_FORMAT, flags: `${GIT_DIFF_FORMAT.flags} --cached --staged --merge-base --exit-code --quiet` }),
    log: spec(GIT_LOG),
    show: spec(GIT_LOG),
    shortlog: spec({ flags: '-s --summary -n --numbered -e --email --all --no-merges', values: '--since --until --author', numeric: true }),
    // Listing only: a name would create a branch, -d/-D/-m would delete or rename one.
    branch: spec({ flags: '-a --all -r --remotes -v -vv --verbose --show-current --no-color --merged --no-merged', values: '--contains --no-contains --points-at --sort --format', optional: '--color --column', operands: false }),
    'rev-parse': spec({ flags: '--show-toplevel --show-prefix --show-cdup --git-dir --git-common-dir --is-inside-work-tree --is-bare-repository --abbrev-ref --symbolic-full-name --verify --quiet -q --all --branches --tags', optional: '--short' }),
    'ls-files': spec({ flags: '-c --cached -d --deleted -m --modified -o --others -i --ignored -s --stage -u --unmerged -k --killed -t -v -z --exclude-standard --directory --no-empty-directory --full-name --error-unmatch --eol', values: '-x --exclude -X --exclude-from' }),
    'ls-tree': spec({ flags: '-r -d -t -l --long -z --name-only --name-status --full-name --full-tree', optional: '--abbrev' }),
    blame: spec({ flags: '-w -e -s -l -t -n -f -c -p --porcelain --line-porcelain --show-email --show-name --show-number --root --incremental', values: '-L --since', optional: '-M -C --abbrev' }),
    'cat-file': spec({ flags: '-t -s -p -e' }),
    describe: spec({ flags: '--tags --all --long --always --dirty --exact-match', values: '--match --exclude --candidates', optional: '--abbrev' }),
    remote: spec({ flags: '-v --verbose', operands: false }),
    // Listing only: a name would create a tag.
    tag: spec({ flags: '-l --list', values: '--contains --no-contains --points-at --sort --format', optional: '-n --column', operands: false }),
};

const READ_ONLY_PROGRAMS = {
    ls: spec({
        flags: '-a --all -A --almost-all -l -h --human-readable -R --recursive -1 -t -S -r --reverse -d --directory -F --classify -p -i --inode -s --size -n --numeric-uid-gid -g -o -G --no-group -X -U -v -m -x -C -L --dereference --group-directories-first --full-time',
        values: '--sort --time-style -I --ignore -w --width',
        optional: '--color --indicator-style --time',
    }),
    cat: spec({ flags: '-n --number -b --number-nonblank -s --squeeze-blank -A --show-all -E --show-ends -T --show-tabs -v --show-nonprinting -e -t -u' }),
    head: spec({ flags: '-q --quiet --silent -v --verbose -z --zero-terminated', values: '-n --lines -c --bytes', numeric: true }),
    tail: spec({ flags: '-q --quiet --silent -v --verbose -z --zero-terminated -f -F --follow --retry', values: '-n --lines -c --bytes -s --sleep-interval', numeric: true }),
    wc: spec({ flags: '-l --lines -w --words -c --bytes -m --chars -L --max-line-length' }),
    grep: spec({
        flags: '-r --recursive -R --dereference-recursive -n --line-number -i --ignore-case --no-ignore-case -y -l --files-with-matches -L --files-without-match -c --count -v --invert-match -w --word-regexp -x --line-regexp -E --extended-regexp -F --fixed-strings -G --basic-regexp -P --perl-regexp -o --only-matching -s --no-messages -q --quiet --silent -h --no-filename -H --with-filename -I -a --text -z --null-data -Z --null -b --byte-offset -T --initial-tab -U --binary --line-buffered',
        values: '-e --regexp -f --file -m --max-count -A --after-context -B --before-context -C --context --include --exclude --exclude-dir --label -d --directories -D --devices --binary-files',
        optional: '--color --colour',
        numeric: true,
    }),
    // No --pre or -z: both start other programs on the files searched.
    rg: spec({
        flags: '-i --ignore-case -s --case-sensitive -S --smart-case -w --word-regexp -x --line-regexp -F --fixed-strings -v --invert-match -c --count --count-matches -l --files-with-matches --files-without-match -n --line-number -N --no-line-number -H --with-filename -I --no-filename --no-heading --heading -o --only-matching -u --unrestricted --hidden --no-ignore --no-ignore-vcs -L --follow --files --json --vimgrep --stats -U --multiline --multiline-dotall -P --pcre2 --trim -0 --null -q --quiet --no-messages --column -p --pretty',
        values: '-e --regexp -f --file -g --glob --iglob -t --type -T --type-not --type-add -m --max-count -A --after-context -B --before-context -C --context -d --max-depth --max-filesize --sort --sortr -r --replace -j --threads -M --max-columns --colors --color',
    }),
    // find is checked by its own grammar below: options, start folders, then these.
    find: {
        leading: words('-H -L -P'),
        tests: spec({
            flags: '-print -print0 -ls -prune -empty -not ! ( ) , -a -and -o -or -true -false -depth -readable -writable -executable -nouser -nogroup -xdev -mount -noleaf -follow -daystart',
            values: '-name -iname -path -ipath -wholename -iwholename -lname -ilname -regex -iregex -regextype -type -xtype -maxdepth -mindepth -size -mtime -mmin -atime -amin -ctime -cmin -newer -anewer -cnewer -perm -user -group -uid -gid -links -inum -samefile -used',
        }),
    },
    pwd: spec({ flags: '-L -P', operands: false }),
    echo: spec({ flags: '-n -e -E' }),
    // No -o/--output (writes a file) and no --compress-program (starts one).
    sort: spec({ flags: '-b -d -f -g -h -i -M -n -R -r -V -c -C -m -s -u -z --reverse --unique --numeric-sort --human-numeric-sort --version-sort --ignore-case --stable --check', values: '-k --key -t --field-separator' }),
    diff: spec({ flags: '-u -q --brief -r --recursive -N --new-file -w --ignore-all-space -b --ignore-space-change -B --ignore-blank-lines -i --ignore-case -a --text -y --side-by-side -s --report-identical-files -p --show-c-function', values: '-x --exclude', optional: '-U --unified --color' }),
    stat: spec({ flags: '-L --dereference -t --terse -f --file-system', values: '-c --format --printf' }),
    du: spec({ flags: '-s --summarize -h --human-readable -a --all -c --total -k -m -b --bytes --apparent-size -x', values: '-d --max-depth' }),
    // No -C: it compiles a magic file, that is writes one.
    file: spec({ flags: '-b --brief -i --mime --mime-type --mime-encoding -L --dereference -h --no-dereference -z -s' }),
    // No -o: it writes the listing to a file.
    tree: spec({ flags: '-a -d -f -i -l -s -h -D -F -C -n -A -q -N --noreport --dirsfirst --du --gitignore', values: '-L -I -P --filelimit' }),
    git: { global: words('--no-pager'), subcommands: GIT_SUBCOMMANDS },
};

// Whether `args` fits `rules`: every option listed, every value present, operands only where
// allowed. GNU tools take options anywhere on the line; after "--" every word is an operand.
function fits(rules, args) {
    let operandsOnly = false;
    for (let i = 0; i < args.length; i++) {
        const word = args[i];
        if (operandsOnly || word === '-' || !word.startsWith('-')) {
            if (!rules.operands) return false;
        } else if (word === '--') {
            operandsOnly = true;
        } else if (word.startsWith('--')) {
            const eq = word.indexOf('=');
            const name = eq < 0 ? word : word.slice(0, eq);
            if (rules.values.has(name)) {
                if (eq < 0 && ++i >= args.length) return false;
            } else if (!rules.optional.has(name) && !(eq < 0 && rules.flags.has(name))) {
                return false;
            }
        } else if (!(rules.numeric && /^-\d+$/.test(word))) {
            const taken = shortCluster(rules, word);
            if (taken === null || i + taken >= args.length) return false;
            i += taken;
        }
    }
    return true;
}

// A group of short options such as "-la" or "-nA3": gives how many following words it takes
// (0 or 1), or null when one of its letters is not allowed.
function shortCluster(rules, word) {
    for (let j = 1; j < word.length; j++) {
        const option = `-${word[j]}`;
        const rest = j < word.length - 1;
        if (rules.values.has(option)) return rest ? 0 : 1;
        if (rules.optional.has(option)) return 0;
        if (!rules.flags.has(option)) return null;
    }
    return 0;
}

// find [-H|-L|-P] [start folder…] [tests and actions…]: the first word that starts with "-" or
// is an operator ends the folders; from there every word is a listed test or its one value.
function findFits({ leading, tests }, args) {
    let i = 0;
    while (i < args.length && leading.has(args[i])) i++;
    while (i < args.length && !args[i].startsWith('-') && !tests.flags.has(args[i])) i++;
    for (; i < args.length; i++) {
        if (tests.values.has(args[i])) {
            if (++i >= args.length) return false;
        } else if (!tests.flags.has(args[i])) {
            return false;
        }
    }
    return true;
}

// git [--no-pager] SUBCOMMAND …: no other global option (-c and -C change what git runs and where).
function gitFits({ global, subcommands }, args) {
    let i = 0;
    while (i < args.length && global.has(args[i])) i++;
    const rules = Object.hasOwn(subcommands, args[i] ?? '') ? subcommands[args[i]] : null;
    return rules !== null && fits(rules, args.slice(i + 1));
}

// Whether the words of a command (program first, by its bare name) are on the list.
export function onReadOnlyList(argv) {
    const [program, ...args] = argv;
    if (!Object.hasOwn(READ_ONLY_PROGRAMS, program)) return false;
    const rules = READ_ONLY_PROGRAMS[program];
    if (program === 'find') return findFits(rules, args);
    if (program === 'git') return gitFits(rules, args);
    return fits(rules, args);
}
