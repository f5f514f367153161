// The frame of a console page whose content comes later.
export function PageFrame({ title }: { title: string }) {
  return (
    <section className="flex h-full flex-col gap-2 p-6" aria-label={title}>
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="text-sm text-muted-foreground">This page is not built yet.</p>
    </section>
  );
}
