// What the projector shows, as the native side broadcasts it with "slide".
export interface Slide {
  kind: string;
  title: string;
  body: string;
  sub: string;
}
