// The utilities shelf's rules, apart from React.

// The tile's status while a tool is open: the tool's name, and " · " with the tool's own status
// when it has one (a panel that says nothing yet leaves no dangling separator).
export function toolStatus(name: string, status: string): string {
  return status.trim() ? name + ' · ' + status : name;
}
