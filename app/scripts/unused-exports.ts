// Lists the exports under src/ that no file outside tests uses from another file, and the barrel files
// (index.ts) that nothing imports:
//
//   node --import tsx scripts/unused-exports.ts [name ...]
//
// With names, only those names are reported (a check that a list of members is gone or in use).
// Routes under src/app/ are left out: the router loads them by file name.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const src = path.join(root, 'src')
const config = ts.parseJsonConfigFileContent(ts.readConfigFile(path.join(root, 'tsconfig.json'), ts.sys.readFile).config, ts.sys, root)
const program = ts.createProgram(config.fileNames, config.options)
const checker = program.getTypeChecker()

const isTest = (file: string) => /\.test\.tsx?$/.test(file) || !file.startsWith(src + path.sep)
const shipped = program.getSourceFiles().filter((f) => !f.isDeclarationFile && !isTest(f.fileName))

const used = new Set<ts.Symbol>()
const usedAtHome = new Set<ts.Symbol>()
const usedDeclarations = new Set<ts.Node>()
const importedFiles = new Set<string>()
for (const file of shipped) {
  const visit = (node: ts.Node): void => {
    if (
      (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) &&
      node.moduleSpecifier &&
      ts.isStringLiteral(node.moduleSpecifier)
    ) {
      const target = checker.getSymbolAtLocation(node.moduleSpecifier)
      const decl = target?.valueDeclaration ?? target?.declarations?.[0]
      if (decl) importedFiles.add(decl.getSourceFile().fileName)
      if (ts.isExportDeclaration(node) && !node.exportClause && target) {
        // `export *` from a file that is itself imported keeps nothing alive by itself; the names
        // are counted where they are used.
      }
    }
    if (ts.isIdentifier(node)) {
      let symbol = checker.getSymbolAtLocation(node)
      if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol)
      if (symbol?.declarations?.some((d) => d.getSourceFile() !== file)) {
        used.add(symbol)
        for (const d of symbol.declarations) usedDeclarations.add(d)
      } else if (symbol && !symbol.declarations?.some((d) => (d as ts.NamedDeclaration).name === node)) usedAtHome.add(symbol)
    }
    ts.forEachChild(node, visit)
  }
  visit(file)
}

const only = new Set(process.argv.slice(2))
const unused: string[] = []
for (const file of shipped) {
  const rel = path.relative(root, file.fileName)
  if (rel.startsWith(path.join('src', 'app') + path.sep)) continue
  const moduleSymbol = checker.getSymbolAtLocation(file)
  if (path.basename(file.fileName).startsWith('index.') && !importedFiles.has(file.fileName)) {
    if (only.size === 0) unused.push(`${rel}: barrel nobody imports`)
  }
  if (!moduleSymbol) continue
  for (const exported of checker.getExportsOfModule(moduleSymbol)) {
    let symbol = exported
    if (symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol)
    // Re-exports are reported at their own home.
    if (!symbol.declarations?.some((d) => d.getSourceFile() === file)) continue
    if (used.has(symbol)) continue
    if (only.size > 0 && !only.has(exported.name)) continue
    unused.push(`${rel}: ${exported.name}${usedAtHome.has(symbol) ? ' (used in its own file only)' : ''}`)
  }
}
// The named server methods: each property of an object that a family function of src/platform/api/ answers
// (`chatsApi(c)` and the like, which the `Api` class copies in) that no shipped file calls.
for (const file of shipped) {
  const rel = path.relative(root, file.fileName)
  if (path.dirname(rel) !== path.join('src', 'platform', 'api')) continue
  const visit = (node: ts.Node): void => {
    if (ts.isFunctionDeclaration(node) && node.name && /Api$/.test(node.name.text) && node.body) {
      for (const statement of node.body.statements) {
        if (!ts.isReturnStatement(statement) || !statement.expression || !ts.isObjectLiteralExpression(statement.expression)) continue
        for (const property of statement.expression.properties) {
          const symbol = property.name && checker.getSymbolAtLocation(property.name)
          if (!symbol || used.has(symbol) || usedDeclarations.has(property)) continue
          if (only.size > 0 && !only.has(symbol.name)) continue
          unused.push(`${rel}: ${node.name.text}().${symbol.name} (named method nobody calls)`)
        }
      }
    }
    ts.forEachChild(node, visit)
  }
  visit(file)
}
for (const line of unused) console.log(line)
process.exitCode = only.size > 0 && unused.length > 0 ? 1 : 0
