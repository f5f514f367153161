// Typed calls of the native commands. The names, argument keys and answers
// come from the generated table, so a call with a wrong name, a missing or
// unknown key, or a misread answer does not type-check.
import { invokeCommand } from "./bridge";
import type { CommandAnswers, CommandArgs, CommandName } from "../generated/commands";

export type { CommandAnswers, CommandArgs, CommandName } from "../generated/commands";
export { COMMANDS } from "../generated/commands";

// True when N is a union of several names.
type IsUnion<T, U = T> = T extends unknown ? ([U] extends [T] ? false : true) : never;

// The argument object may be left out only when every key is optional. A
// name that may be one of several commands takes no call at all: its
// arguments cannot be checked against one command.
export type ArgsParam<N extends CommandName> = true extends IsUnion<N>
  ? never
  : Record<string, never> extends CommandArgs[N]
    ? [args?: CommandArgs[N]]
    : [args: CommandArgs[N]];

export function call<N extends CommandName>(name: N, ...args: ArgsParam<N>): Promise<CommandAnswers[N]> {
  return invokeCommand<CommandAnswers[N]>(name, args[0] ?? {});
}
