"""Shell completion scripts and the manual page, made from the command line's parser.

Both read the parser's subcommands and options, so they cannot drift from the
options the command takes. argparse keeps its list of actions in private
attributes (``_actions``, ``_choices_actions``); they are read only here.
"""

from __future__ import annotations

import argparse
import re
from dataclasses import dataclass
from typing import Optional

SHELLS = ("bash", "zsh", "fish")


@dataclass(frozen=True)
class _Option:
    flags: list[str]
    help: str
    choices: Optional[list[str]]
    metavar: Optional[str]  # None for a flag that takes no value


@dataclass(frozen=True)
class _Command:
    name: str
    help: str
    parser: argparse.ArgumentParser
    options: list[_Option]
    positionals: list[_Option]


def _help(action: argparse.Action) -> str:
    if not action.help or action.help == argparse.SUPPRESS:
        return ""
    params = dict(vars(action))
    if action.choices is not None:
        params["choices"] = ", ".join(map(str, action.choices))
    return " ".join((action.help % params).split())


def _option(action: argparse.Action) -> _Option:
    takes_value = action.nargs != 0
    metavar = action.metavar if isinstance(action.metavar, str) else action.dest.upper()
    choices = [str(c) for c in action.choices] if action.choices is not None else None
    return _Option(list(action.option_strings), _help(action), choices, metavar if takes_value else None)


def _options(parser: argparse.ArgumentParser) -> tuple[list[_Option], list[_Option]]:
    options: list[_Option] = []
    positionals: list[_Option] = []
    for action in parser._actions:
        if action.help == argparse.SUPPRESS or isinstance(action, argparse._SubParsersAction):
            continue
        (options if action.option_strings else positionals).append(_option(action))
    return options, positionals


def _commands(parser: argparse.ArgumentParser) -> list[_Command]:
    sub = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction))
    helps = {a.dest: a.help or "" for a in sub._choices_actions}
    result = []
    for name, subparser in sub.choices.items():
        options, positionals = _options(subparser)
        result.append(_Command(name, helps.get(name, ""), subparser, options, positionals))
    return result


def _takes_files(command: _Command) -> bool:
    return any(p.metavar == "FILE" for p in command.positionals)


# --- completion ---------------------------------------------------------------


def completion(parser: argparse.ArgumentParser, shell: str) -> str:
    """A completion script for ``shell`` (bash, zsh or fish)."""
    if shell not in SHELLS:
        raise ValueError(f"unknown shell: {shell}")
    return {"bash": _bash, "zsh": _zsh, "fish": _fish}[shell](parser)


def _words(items: list[str]) -> str:
    return " ".join(items)


def _bash(parser: argparse.ArgumentParser) -> str:
    prog = parser.prog
    commands = _commands(parser)
    top = [f for o in _options(parser)[0] for f in o.flags]
    cases = []
    for c in commands:
        value_cases = []
        for o in c.options:
            if o.metavar is None:
                continue
            reply = f'compgen -W "{_words(o.choices)}" -- "$cur"' if o.choices else 'compgen -f -- "$cur"'
            value_cases.append(f'        {"|".join(o.flags)}) COMPREPLY=($({reply})); return ;;')
        flags = _words([f for o in c.options for f in o.flags])
        words = 'compgen -f -- "$cur"' if _takes_files(c) else 'compgen -W "" -- "$cur"'
        positional = c.positionals[0].choices if c.positionals and c.positionals[0].choices else None
        if positional:
            words = f'compgen -W "{_words(positional)}" -- "$cur"'
        cases.append(
            f"    {c.name})\n      case \"$prev\" in\n" + "\n".join(value_cases + ["        *) ;;"]) + "\n      esac\n"
            f'      if [[ "$cur" == -* ]]; then COMPREPLY=($(compgen -W "{flags}" -- "$cur"))\n'
            f"      else COMPREPLY=($({words})); fi ;;"
        )
    names = _words([c.name for c in commands])
    return f"""# bash completion for {prog}; load it with: eval "$({prog} completion bash)"
_{prog}() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" prev="${{COMP_WORDS[COMP_CWORD-1]}}" cmd="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${{COMP_WORDS[i]}}" in {"|".join(c.name for c in commands)}) cmd="${{COMP_WORDS[i]}}"; break ;; esac
  done
  if [[ -z "$cmd" ]]; then
    COMPREPLY=($(compgen -W "{names} {_words(top)}" -- "$cur"))
    return
  fi
  case "$cmd" in
{chr(10).join(cases)}
  esac
}}
complete -o filenames -o bashdefault -F _{prog} {prog}
"""


def _zsh_text(text: str) -> str:
    return re.sub(r"([\[\]:\\'])", lambda m: "'\\''" if m.group(1) == "'" else "\\" + m.group(1), text)


def _zsh(parser: argparse.ArgumentParser) -> str:
    prog = parser.prog
    commands = _commands(parser)
    described = "\n".join(f"    '{c.name}:{_zsh_text(c.help)}'" for c in commands)
    cases = []
    for c in commands:
        specs = []
        for o in c.options:
            action = ""
            if o.metavar is not None:
                action = f":{o.metavar}:(" + " ".join(o.choices) + ")" if o.choices else f":{o.metavar}:_files"
            for flag in o.flags:
                specs.append(f"'*{flag}[{_zsh_text(o.help)}]{action}'")
        for p in c.positionals:
            target = "(" + " ".join(p.choices) + ")" if p.choices else ("_files" if p.metavar == "FILE" else " ")
            specs.append(f"':{p.metavar}:{target}'")
        cases.append(f"    {c.name}) _arguments -s \\\n      " + " \\\n      ".join(specs) + " ;;")
    return f"""#compdef {prog}
# zsh completion for {prog}; put it in a folder of $fpath as _{prog}, or: source <({prog} completion zsh)
_{prog}() {{
  local -a commands
  commands=(
{described}
  )
  if (( CURRENT == 2 )); then
    _describe -t commands 'command' commands
    return
  fi
  local cmd=$words[2]
  shift words
  (( CURRENT-- ))
  case $cmd in
{chr(10).join(cases)}
  esac
}}
if [[ $zsh_eval_context[-1] == loadautofunc ]]; then _{prog} "$@"; else compdef _{prog} {prog}; fi
"""


def _fish_text(text: str) -> str:
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def _fish(parser: argparse.ArgumentParser) -> str:
    prog = parser.prog
    commands = _commands(parser)
    lines = [f"# fish completion for {prog}; load it with: {prog} completion fish | source", f"complete -c {prog} -f"]
    for c in commands:
        lines.append(f"complete -c {prog} -n __fish_use_subcommand -a {c.name} -d {_fish_text(c.help)}")
    for c in commands:
        when = f"-n '__fish_seen_subcommand_from {c.name}'"
        for o in c.options:
            names = " ".join(f"-l {f[2:]}" if f.startswith("--") else f"-s {f[1:]}" for f in o.flags)
            value = ""
            if o.metavar is not None:
                value = " -x -a " + _fish_text(" ".join(o.choices)) if o.choices else " -r -F"
            lines.append(f"complete -c {prog} {when} {names}{value} -d {_fish_text(o.help)}")
        for p in c.positionals:
            if p.choices:
                lines.append(f"complete -c {prog} {when} -a {_fish_text(' '.join(p.choices))}")
        if _takes_files(c):
            lines.append(f"complete -c {prog} {when} -F")
    return "\n".join(lines) + "\n"


# --- manual page --------------------------------------------------------------


def _roff(text: str) -> str:
    """Text for a roff line: backslashes and hyphens escaped, no line starting a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\n".join("\\&" + line if line[:1] in (".", "'") else line for line in text.splitlines())


def _usage(option: _Option) -> str:
    flags = ", ".join(f"\\fB{_roff(f)}\\fR" for f in option.flags)
    if option.metavar is None:
        return flags
    value = "{" + ",".join(option.choices) + "}" if option.choices else option.metavar
    return f"{flags} \\fI{_roff(value)}\\fR"


def manpage(parser: argparse.ArgumentParser, version: str) -> str:
    """The manual page (section 1) as roff: every subcommand with its options."""
    prog = parser.prog
    out = [
        f'.TH {prog.upper()} 1 "" "{prog} {_roff(version)}" "User Commands"',
        ".SH NAME",
        f"{prog} \\- {_roff((parser.description or '').split(':')[0].lower().rstrip('.'))}",
        ".SH SYNOPSIS",
        f".B {prog}\n.I COMMAND\n[\\fIOPTIONS\\fR] \\fIFILE\\fR ...",
        ".SH DESCRIPTION",
        _roff(parser.description or ""),
        ".SH OPTIONS",
    ]
    for option in _options(parser)[0]:
        out += [".TP", _usage(option), _roff(option.help)]
    out.append(".SH COMMANDS")
    for c in _commands(parser):
        positionals = " ".join(f"\\fI{_roff(p.metavar or '')}\\fR" for p in c.positionals)
        out += [f".SS {prog} {c.name} [options] {positionals}".rstrip(), _roff(c.help)]
        for p in c.positionals:
            out += [".TP", f"\\fI{_roff(p.metavar or '')}\\fR", _roff(p.help)]
        for option in c.options:
            out += [".TP", _usage(option), _roff(option.help)]
    if parser.epilog:
        heading, _, body = parser.epilog.partition("\n")
        out += [f".SH {heading.rstrip(':').upper()}", _roff(" ".join(body.split()))]
    out += [
        ".SH EXIT STATUS",
        _roff("0 on success, 1 on an error, 2 on bad usage, 130 when interrupted, 143 when terminated."),
    ]
    return "\n".join(out) + "\n"
